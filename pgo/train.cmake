# Runs the training; on any failure, says so and leaves no profile, so that
# the module builds plainly.
#   cmake -DPYTHON= -DTRAINER= -DMODULE_DIR= -DWORK_DIR= -DPROFILE_DIR= -DSTAMP= -P train.cmake

function(remove_profile)
  file(GLOB old "${PROFILE_DIR}/*.gcda")
  if(old)
    file(REMOVE ${old})
  endif()
endfunction()

# Counts add up across runs: every training starts from none.
remove_profile()
execute_process(
  COMMAND "${PYTHON}" "${TRAINER}" "${MODULE_DIR}" "${WORK_DIR}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output
  TIMEOUT 600)
file(REMOVE_RECURSE "${WORK_DIR}")

file(GLOB profile "${PROFILE_DIR}/*.gcda")
if(NOT status EQUAL 0 OR NOT profile)
  string(STRIP "${output}" output)
  message(WARNING "vork_parser: the training run for the profile-guided build failed "
          "(${status}); the Python 3 module is built without a profile.\n${output}")
  remove_profile()
  file(WRITE "${STAMP}" "plain\n")
  return()
endif()
list(LENGTH profile n)
message(STATUS "vork_parser: the Python 3 module is built with the training run's profile "
        "(${n} files)")
file(WRITE "${STAMP}" "profile\n")
