# Documents in their own languages (HTML, JavaScript, D-Bus XML) compiled into a library with
# GResource. `xml` lists the files, relative to its own folder; the code reaches the bundle through
# <c_name>_get_resource() and reads a file with resourceText (core/ResourceText.h).
find_program(QUILL_GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

function(quill_add_gresource target xml c_name)
  get_filename_component(folder ${xml} DIRECTORY)
  execute_process(
    COMMAND ${QUILL_GLIB_COMPILE_RESOURCES} --generate-dependencies --sourcedir=${folder} ${xml}
    OUTPUT_VARIABLE listed OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" listed "${listed}")
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${c_name}.c)
  add_custom_command(
    OUTPUT ${source}
    COMMAND ${QUILL_GLIB_COMPILE_RESOURCES} --generate-source --c-name=${c_name}
            --sourcedir=${folder} --target=${source} ${xml}
    DEPENDS ${xml} ${listed}
    COMMENT "Compiling the documents of ${xml}")
  # The file list is read at configure time: a document added to the list reconfigures.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${xml})
  target_sources(${target} PRIVATE ${source})
endfunction()
