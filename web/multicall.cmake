# The page's one program: every tool of the kit linked into one WebAssembly
# module, `kit`, that runs the tool it is called as (argv[0]), as a
# multi-call program does.  web/build.sh hands this file to the project's
# own configuration (CMAKE_PROJECT_calckit_INCLUDE); the call below runs
# once the whole project is read, so that every tool of KIT_TOOLS and its
# core library are there.  Each tool's main.cc is compiled once more with
# its main renamed kit_main_<tool>; nothing else of a tool changes.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kit_web_multicall)

function(kit_web_multicall)
  set(KIT_DECLARATIONS "")
  set(KIT_ENTRIES "")
  add_executable(kit ${CMAKE_BINARY_DIR}/kit.cc)
  foreach(tool ${KIT_TOOLS})
    get_target_property(sources ${tool} SOURCES)
    get_target_property(dir ${tool} SOURCE_DIR)
    set(mains)
    foreach(src ${sources})
      if(NOT IS_ABSOLUTE ${src})
        set(src ${dir}/${src})
      endif()
      list(APPEND mains ${src})
    endforeach()
    add_library(${tool}_kitmain OBJECT ${mains})
    target_compile_definitions(${tool}_kitmain PRIVATE main=kit_main_${tool})
    target_link_libraries(${tool}_kitmain PRIVATE ${tool}core)
    target_link_libraries(kit PRIVATE ${tool}_kitmain ${tool}core)
    string(APPEND KIT_DECLARATIONS "int kit_main_${tool}(int, char**);\n")
    string(APPEND KIT_ENTRIES "    {\"${tool}\", kit_main_${tool}},\n")
  endforeach()
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/kit.cc.in ${CMAKE_BINARY_DIR}/kit.cc @ONLY)
  # One .wasm beside the glue: the page compiles it once and makes an
  # instance of it for every run.
  target_link_options(kit PRIVATE -sSINGLE_FILE=0)
endfunction()
