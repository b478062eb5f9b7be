# gzipped(OUT SRC): OUT made from SRC by gzip -9n at build time (as Debian
# compresses man pages and changelogs: no name or time in the header).
function(gzipped out src)
  add_custom_command(OUTPUT ${out} COMMAND gzip -9nc ${src} > ${out} DEPENDS ${src} VERBATIM)
endfunction()
