file(REMOVE_RECURSE
  "libquorvel_door.a"
)
