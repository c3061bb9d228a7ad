# Empty dependencies file for quorvel_runtime.
# This may be replaced when dependencies are built.
