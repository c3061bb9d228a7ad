# Empty compiler generated dependencies file for quorvel_door.
# This may be replaced when dependencies are built.
