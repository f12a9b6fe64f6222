# Runs the archiver's MRI script that merges Velt's static libraries into libwebgpu_velt.a:
#   cmake -DAR=<ar> -DSCRIPT=<mri file> -DOUTPUT=<archive> -P MergeArchives.cmake
file(REMOVE "${OUTPUT}")
execute_process(COMMAND "${AR}" -M INPUT_FILE "${SCRIPT}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${AR} -M failed on ${SCRIPT}: ${result}")
endif()
