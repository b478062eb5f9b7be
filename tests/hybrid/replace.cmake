# The EFI image replaced by name (replace.sh): per layout, the boot through
# the partition tables alone into the new image, the check that every entry
# that named the old image names the new one whole, and the controls
# (FIELD=WHAT) with one field left as it was before the replacement.
set(replace_debian_controls mbr-start:2=boot mbr-size:2=check gpt-start:2=check
    gpt-end:2=check apm-size:2=check)
set(replace_mkrescue_controls gpt-start:2=boot gpt-end:2=check)
set(replace_fedora_controls mbr-start:2=boot mbr-size:2=check gpt-start:2=check gpt-end:2=check)
set(replace_run bash ${CMAKE_CURRENT_SOURCE_DIR}/replace.sh)

foreach(layout debian mkrescue fedora)
  set(p hybrid.${layout}.efireplace)
  add_test(NAME ${p}.setup
    COMMAND ${replace_run} setup ${hybrid_tmp} ${layout} $<TARGET_FILE:editiso>)
  set_tests_properties(${p}.setup PROPERTIES FIXTURES_REQUIRED hybrid.${layout}
    FIXTURES_SETUP ${p} SKIP_RETURN_CODE 77 TIMEOUT 180)
  set(tests ${p}.boot ${p}.check)
  add_test(NAME ${p}.boot COMMAND ${replace_run} boot ${hybrid_tmp} ${layout})
  add_test(NAME ${p}.check COMMAND ${replace_run} check ${hybrid_tmp} ${layout})
  foreach(c ${replace_${layout}_controls})
    string(REPLACE "=" ";" fw ${c})
    list(GET fw 0 f)
    list(GET fw 1 w)
    string(REPLACE ":" "" fname ${f})
    add_test(NAME ${p}.stale.${fname}.${w}
      COMMAND ${replace_run} control ${hybrid_tmp} ${layout} $<TARGET_FILE:hybrid_stale> ${f} ${w})
    list(APPEND tests ${p}.stale.${fname}.${w})
  endforeach()
  set_tests_properties(${tests} PROPERTIES FIXTURES_REQUIRED "hybrid.${layout};${p}"
    SKIP_RETURN_CODE 77 TIMEOUT 120)
endforeach()
