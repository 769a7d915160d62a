# brk_root_certificates(<target>)
# Compiles the trusted root certificates into <target>: the pinned Mozilla set
# (src/service/roots, refreshed by scripts/refresh-root-certificates) and, in
# test builds only, the stand-in service's test authority.
function(brk_root_certificates target)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/generated")
  brk_embed_files(
    OUTPUT "${out}/mozilla_roots.cpp"
    FUNCTION brokerly::service::mozilla_roots
    BASE "${PROJECT_SOURCE_DIR}/src/service/roots"
    FILES mozilla-roots.pem)
  target_sources(${target} PRIVATE "${out}/mozilla_roots.cpp")
  if(BROKERLY_TESTS)
    include(TestAuthority)
    brk_embed_files(
      OUTPUT "${out}/test_roots.cpp"
      FUNCTION brokerly::service::test_roots
      BASE "${BRK_TEST_AUTHORITY_DIR}"
      FILES ca.pem)
    target_sources(${target} PRIVATE "${out}/test_roots.cpp")
  else()
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src/service/roots/no_test_roots.cpp")
  endif()
endfunction()
