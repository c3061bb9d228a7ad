file(REMOVE_RECURSE
  "libquorvel_runtime.a"
)
