# Writes the definition of lumbra::build::kWebExtensionDigest for the module
# just built:  cmake -DMODULE=path -DSTRIP=strip-or-empty -DOUT=file.cc -P ...
# The stripped copy is made beside OUT, never in the extension directory,
# where WebKit would load it.
file(SHA256 "${MODULE}" built)
set(stripped "")
if(STRIP)
  set(copy "${OUT}.module-copy")
  file(COPY_FILE "${MODULE}" "${copy}")
  execute_process(COMMAND "${STRIP}" "${copy}" RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    file(SHA256 "${copy}" stripped)
  endif()
  file(REMOVE "${copy}")
endif()
get_filename_component(name "${MODULE}" NAME)
file(WRITE "${OUT}.new"
  "// Generated after the web process module was built; do not edit.\n"
  "#include \"app/web/web_extension_digest.h\"\n\n"
  "namespace lumbra::build {\n\n"
  "const WebExtensionDigest kWebExtensionDigest{\"${name}\", \"${built}\", \"${stripped}\"};\n\n"
  "}  // namespace lumbra::build\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
