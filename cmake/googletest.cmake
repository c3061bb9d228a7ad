# GoogleTest for the machine the tests run on. A native build uses the one
# installed for it; a cross build (aarch64, Windows) has none for its target
# machine, so it builds GoogleTest from the sources that Debian's googletest
# package (pulled in by libgtest-dev) ships in /usr/src/googletest.
# Either way the tests link GTest::gtest and GTest::gtest_main.
if(CMAKE_CROSSCOMPILING)
  set(QUORVEL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
      "GoogleTest sources, built for the target machine of a cross build")
  if(NOT EXISTS ${QUORVEL_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR
      "A cross build needs GoogleTest's sources in "
      "${QUORVEL_GOOGLETEST_SOURCE}: apt-get install googletest")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${QUORVEL_GOOGLETEST_SOURCE}
                   ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Its warnings are not the project's to fix, nor to stop its build.
  target_compile_options(gtest PRIVATE -w)
  target_compile_options(gtest_main PRIVATE -w)
  if(NOT TARGET GTest::gtest)  # older GoogleTest sources name them only so
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
