# The stand-in service's certificate authority for test builds: a CA and a
# server certificate for 127.0.0.1 and localhost, made with openssl at
# configure time into ${PROJECT_BINARY_DIR}/test-authority. Only test builds
# include this file, so only they trust the authority.
find_program(BRK_OPENSSL openssl REQUIRED)

# Another build may share its authority, so that one stand-in serves the
# programs of both (the Windows cross-build and the Linux test build).
set(BROKERLY_TEST_AUTHORITY_DIR "${PROJECT_BINARY_DIR}/test-authority" CACHE PATH "Where the test authority is kept, or made when missing")
set(BRK_TEST_AUTHORITY_DIR "${BROKERLY_TEST_AUTHORITY_DIR}")

function(brk_openssl)
  execute_process(COMMAND "${BRK_OPENSSL}" ${ARGN}
    WORKING_DIRECTORY "${BRK_TEST_AUTHORITY_DIR}"
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGV0} failed: ${error}")
  endif()
endfunction()

function(brk_make_test_authority)
  set(dir "${BRK_TEST_AUTHORITY_DIR}")
  if(EXISTS "${dir}/ca.pem" AND EXISTS "${dir}/server.pem" AND EXISTS "${dir}/server.key")
    # Keep the authority across configures unless it is about to expire.
    execute_process(COMMAND "${BRK_OPENSSL}" x509 -in "${dir}/server.pem" -noout -checkend 604800
      RESULT_VARIABLE still_valid OUTPUT_QUIET ERROR_QUIET)
    if(still_valid EQUAL 0)
      return()
    endif()
  endif()
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  file(WRITE "${dir}/server.ext"
    "basicConstraints = critical, CA:FALSE\n"
    "keyUsage = critical, digitalSignature\n"
    "extendedKeyUsage = serverAuth\n"
    "subjectAltName = IP:127.0.0.1, DNS:localhost\n")
  # RSA keys: Wine's certificate checks take an ECDSA signature whose r or s
  # is shorter than 32 bytes (about one in a hundred) for a bad signature,
  # and the Windows build's tests run under Wine.
  brk_openssl(req -x509 -newkey rsa:2048 -nodes
    -keyout ca.key -out ca.pem -days 3650 -subj "/CN=Brokerly sync test authority"
    -addext "basicConstraints=critical,CA:TRUE"
    -addext "keyUsage=critical,keyCertSign,cRLSign")
  brk_openssl(req -newkey rsa:2048 -nodes
    -keyout server.key -out server.csr -subj "/CN=127.0.0.1")
  brk_openssl(x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial
    -out server.pem -days 825 -extfile server.ext)
  message(STATUS "Made the test service authority in ${dir}")
endfunction()

brk_make_test_authority()
