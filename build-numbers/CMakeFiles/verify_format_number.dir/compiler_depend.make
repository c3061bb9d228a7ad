# Empty compiler generated dependencies file for verify_format_number.
# This may be replaced when dependencies are built.
