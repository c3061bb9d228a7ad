# Empty dependencies file for quorv14.
# This may be replaced when dependencies are built.
