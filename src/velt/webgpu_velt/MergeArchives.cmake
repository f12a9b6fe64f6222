# Runs the archiver's MRI script that merges Velt's static libraries into libwebgpu_velt.a, then,
# given HIDE (hide_symbols.py, with the interpreter PYTHON), hides every symbol the archive's objects
# define but the wgpu* functions:
#   cmake -DAR=<ar> -DSCRIPT=<mri file> -DOUTPUT=<archive> [-DPYTHON=<python> -DHIDE=<script>]
#         -P MergeArchives.cmake
file(REMOVE "${OUTPUT}")
execute_process(COMMAND "${AR}" -M INPUT_FILE "${SCRIPT}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${AR} -M failed on ${SCRIPT}: ${result}")
endif()
if(HIDE)
  execute_process(COMMAND "${PYTHON}" "${HIDE}" "${OUTPUT}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "${HIDE} failed on ${OUTPUT}: ${result}")
  endif()
endif()
