# Profile-guided build of vork_parser_py3 (included from the top level).
#
# An instrumented copy of the module is built from the same sources with the
# same flags, and trained by train.py.  Both builds name their profile files
# after the object's own name in one folder (-dumpdir), so the module's
# compiler finds what the training wrote, and functions local to a file get
# the same identity in both.  When training failed there are no profile
# files, and the module is compiled as without a profile.

set(PGO_DIR ${CMAKE_BINARY_DIR}/pgo)
set(PGO_PROFILE_DIR ${PGO_DIR}/profile)
file(MAKE_DIRECTORY ${PGO_PROFILE_DIR})
vork_python3_module(vork_parser_py3_train ${PGO_DIR}/module)
set_target_properties(vork_parser_py3_train PROPERTIES EXCLUDE_FROM_ALL ON)
# One thread trains: plain counter updates are exact.
target_compile_options(vork_parser_py3_train PRIVATE -fprofile-generate -fprofile-update=single
                       -dumpdir ${PGO_PROFILE_DIR}/)
target_link_options(vork_parser_py3_train PRIVATE -fprofile-generate)

add_custom_command(
  OUTPUT ${PGO_DIR}/trained.stamp
  COMMAND ${CMAKE_COMMAND}
          -DPYTHON=${Python3_EXECUTABLE}
          -DTRAINER=${CMAKE_CURRENT_SOURCE_DIR}/pgo/train.py
          -DMODULE_DIR=${PGO_DIR}/module
          -DWORK_DIR=${PGO_DIR}/documents
          -DPROFILE_DIR=${PGO_PROFILE_DIR}
          -DSTAMP=${PGO_DIR}/trained.stamp
          -P ${CMAKE_CURRENT_SOURCE_DIR}/pgo/train.cmake
  DEPENDS vork_parser_py3_train ${CMAKE_CURRENT_SOURCE_DIR}/pgo/train.py
          ${CMAKE_CURRENT_SOURCE_DIR}/pgo/train.cmake
  COMMENT "Training the Python 3 module for its profile-guided build"
  VERBATIM)
add_custom_target(vork_pgo_profile DEPENDS ${PGO_DIR}/trained.stamp)
add_dependencies(vork_parser_py3 vork_pgo_profile)

# Code the training never ran is optimised for size: the training covers every
# kind of statement, literal, comment, condition and error, and keeping the
# cold paths small measured faster than compiling them as without a profile.
target_compile_options(vork_parser_py3 PRIVATE -fprofile-use
                       -Wno-missing-profile -Wno-error=coverage-mismatch
                       -dumpdir ${PGO_PROFILE_DIR}/)
