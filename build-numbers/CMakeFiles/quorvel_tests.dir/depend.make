# Empty dependencies file for quorvel_tests.
# This may be replaced when dependencies are built.
