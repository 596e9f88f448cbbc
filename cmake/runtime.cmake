# The installation's interpreter: a link to Debian's python3.11 and the
# python._pth beside it. With -I -S the interpreter would lose Debian's
# dist-packages; the ._pth lists them with the standard library, generated
# from the interpreter's own paths at install time.
install(CODE "
  file(MAKE_DIRECTORY \"\${CMAKE_INSTALL_PREFIX}/runtime\")
  file(REAL_PATH \"${Python3_EXECUTABLE}\" _merivel_python)
  file(CREATE_LINK \"\${_merivel_python}\" \"\${CMAKE_INSTALL_PREFIX}/runtime/python\" SYMBOLIC)
  execute_process(
    COMMAND \"${Python3_EXECUTABLE}\" -I -S \"${CMAKE_SOURCE_DIR}/scripts/make_pth.py\"
    OUTPUT_FILE \"\${CMAKE_INSTALL_PREFIX}/runtime/python._pth\"
    RESULT_VARIABLE _merivel_rc)
  if(NOT _merivel_rc EQUAL 0)
    message(FATAL_ERROR \"could not write runtime/python._pth\")
  endif()
  message(STATUS \"Installing: \${CMAKE_INSTALL_PREFIX}/runtime/python._pth\")
")
