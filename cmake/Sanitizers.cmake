# STAVRIN_SANITIZE applies to everything built in the tree, third-party test frameworks included,
# so that instrumented and uninstrumented code never mix.
if(STAVRIN_SANITIZE)
  string(REPLACE ";" "," _stavrin_sanitizers "${STAVRIN_SANITIZE}")
  add_compile_options(-fsanitize=${_stavrin_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_stavrin_sanitizers})
endif()
