# Build rules that run gen_intrinsics.py over a dialect's definition file. A custom command's
# output gets its build rule only in the folder of a target that lists it as a source, so each
# consumer's folder includes this file and calls the function for the output it compiles.

include_guard(GLOBAL)

# lumo_generate_builtin_fns(DIALECT <core|wgsl> DEF <file.def> OUTPUT <file.inc>
#                           FAMILIES <file.inc>)
# Writes the LUMO_BUILTIN_FN list from which the dialect's BuiltinFn enumeration and spellings are
# expanded, and FAMILIES, the builtin family enumerations and conversions that the BuiltinFn
# header expands after the enumeration. List both in the sources of the library whose headers
# include them.
function(lumo_generate_builtin_fns)
  cmake_parse_arguments(ARG "" "DIALECT;DEF;OUTPUT;FAMILIES" "" ${ARGN})
  set(generator ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/gen_intrinsics.py)
  get_filename_component(output_dir ${ARG_OUTPUT} DIRECTORY)
  add_custom_command(
    OUTPUT ${ARG_OUTPUT} ${ARG_FAMILIES}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
    COMMAND Python3::Interpreter ${generator} ${ARG_DEF} --dialect ${ARG_DIALECT}
            --builtin-fns ${ARG_OUTPUT} --builtin-families ${ARG_FAMILIES}
            --source-root ${VELT_SOURCE_ROOT}
    DEPENDS ${generator} ${ARG_DEF}
    COMMENT "Generating the ${ARG_DIALECT} builtin function list"
    VERBATIM)
  velt_generated(lumo_${ARG_DIALECT}_builtin_fns_gen ${ARG_OUTPUT} ${ARG_FAMILIES})
endfunction()

# lumo_generate_intrinsic_table(DIALECT <core|wgsl> DEF <file.def> OUTPUT <file.cc>
#                               SUMMARY <sizes.txt> NAMESPACE <ns> HEADER <include path>
#                               CTOR_CONV_NAMESPACE <ns> CTOR_CONV_LIST <file.inc>)
# Writes the dialect's intrinsic table and the names of its CtorConv enumerators, declared by
# HEADER; CTOR_CONV_LIST is the LUMO_CTOR_CONV list from which HEADER expands the CtorConv
# enumeration (list it in the same library's sources); SUMMARY lists the table sizes.
function(lumo_generate_intrinsic_table)
  cmake_parse_arguments(ARG ""
    "DIALECT;DEF;OUTPUT;SUMMARY;NAMESPACE;HEADER;CTOR_CONV_NAMESPACE;CTOR_CONV_LIST" "" ${ARGN})
  set(generator ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/gen_intrinsics.py)
  get_filename_component(output_dir ${ARG_OUTPUT} DIRECTORY)
  add_custom_command(
    OUTPUT ${ARG_OUTPUT} ${ARG_SUMMARY} ${ARG_CTOR_CONV_LIST}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
    COMMAND Python3::Interpreter ${generator} ${ARG_DEF} --dialect ${ARG_DIALECT}
            --table ${ARG_OUTPUT} --namespace ${ARG_NAMESPACE} --header ${ARG_HEADER}
            --ctor-conv-namespace ${ARG_CTOR_CONV_NAMESPACE} --summary ${ARG_SUMMARY}
            --ctor-convs ${ARG_CTOR_CONV_LIST}
            --source-root ${VELT_SOURCE_ROOT}
    DEPENDS ${generator} ${ARG_DEF}
    COMMENT "Generating the ${ARG_DIALECT} intrinsic table"
    VERBATIM)
  velt_generated(lumo_${ARG_DIALECT}_intrinsic_table_gen ${ARG_OUTPUT} ${ARG_SUMMARY}
                 ${ARG_CTOR_CONV_LIST})
endfunction()

# lumo_generate_dialect_table(DIALECT <hlsl|spirv> DEF <file.def> OUTPUT <file.cc>
#                             SUMMARY <sizes.txt> NAMESPACE <ns> DATA_NAME <name>
#                             HEADER <include path>)
# Writes the intrinsic table of a writer's dialect, which has neither operators nor value
# constructors: the TableData constant DATA_NAME in NAMESPACE, declared by HEADER; SUMMARY lists
# the table sizes.
function(lumo_generate_dialect_table)
  cmake_parse_arguments(ARG "" "DIALECT;DEF;OUTPUT;SUMMARY;NAMESPACE;DATA_NAME;HEADER" "" ${ARGN})
  set(generator ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/gen_intrinsics.py)
  get_filename_component(output_dir ${ARG_OUTPUT} DIRECTORY)
  add_custom_command(
    OUTPUT ${ARG_OUTPUT} ${ARG_SUMMARY}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
    COMMAND Python3::Interpreter ${generator} ${ARG_DEF} --dialect ${ARG_DIALECT}
            --table ${ARG_OUTPUT} --namespace ${ARG_NAMESPACE} --data-name ${ARG_DATA_NAME}
            --header ${ARG_HEADER} --summary ${ARG_SUMMARY} --source-root ${VELT_SOURCE_ROOT}
    DEPENDS ${generator} ${ARG_DEF}
    COMMENT "Generating the ${ARG_DIALECT} intrinsic table"
    VERBATIM)
  velt_generated(lumo_${ARG_DIALECT}_dialect_table_gen ${ARG_OUTPUT} ${ARG_SUMMARY})
endfunction()
