# The training step when the trainer cannot run: a warning, no profile left
# behind (not even an old one), and the build goes on.
#   cmake -DTRAIN_SCRIPT= -DWORK= -P fallback_test.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/profile")
file(WRITE "${WORK}/profile/old.gcda" "stale counts")

execute_process(
  COMMAND ${CMAKE_COMMAND} -DPYTHON=${WORK}/no-such-python -DTRAINER=train.py
          -DMODULE_DIR=${WORK}/module -DWORK_DIR=${WORK}/documents
          -DPROFILE_DIR=${WORK}/profile -DSTAMP=${WORK}/trained.stamp
          -P ${TRAIN_SCRIPT}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)

if(NOT status EQUAL 0)
  message(FATAL_ERROR "the training step failed the build (${status}):\n${output}")
endif()
if(NOT output MATCHES "built without a profile")
  message(FATAL_ERROR "no message about the plain build:\n${output}")
endif()
file(GLOB left "${WORK}/profile/*.gcda")
if(left)
  message(FATAL_ERROR "profile files left behind: ${left}")
endif()
file(READ "${WORK}/trained.stamp" stamp)
if(NOT stamp STREQUAL "plain\n")
  message(FATAL_ERROR "stamp says '${stamp}'")
endif()
file(REMOVE_RECURSE "${WORK}")
