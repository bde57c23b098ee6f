# A build that offers updates must be able to check them: with a version
# page and no usable public key, every update would be refused, or worse,
# a later change could let one through unchecked. Configure stops here.
function(korvani_usable_key key out)
  set(ok FALSE)
  string(LENGTH "${key}" length)
  if(length EQUAL 64 AND key MATCHES "^[0-9A-Fa-f]+$")
    set(ok TRUE)  # hex
  elseif(length EQUAL 44 AND key MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
    set(ok TRUE)  # base64 of 32 bytes: one "=" and no stray bits before it
  endif()
  set(${out} ${ok} PARENT_SCOPE)
endfunction()

set(korvani_key "${KORVANI_UPDATE_PUBLIC_KEY}")
korvani_usable_key("${korvani_key}" korvani_key_ok)

if(NOT KORVANI_VERSION_PAGE_URL STREQUAL "" AND NOT korvani_key_ok)
  if(korvani_key STREQUAL "")
    set(korvani_why "it is empty")
  else()
    set(korvani_why "\"${korvani_key}\" is not the base64 (44 characters) or hex (64 digits) of a 32-byte key")
  endif()
  message(FATAL_ERROR
    "KORVANI_VERSION_PAGE_URL is set, so this build offers updates, but KORVANI_UPDATE_PUBLIC_KEY, the key "
    "their signatures are checked against, is unusable: ${korvani_why}. Make a key pair once with "
    "`korvani-sign-update keygen` (build it with KORVANI_VERSION_PAGE_URL empty) and pass the public key it "
    "prints as -DKORVANI_UPDATE_PUBLIC_KEY=...; see \"Publishing an update\" in README.md.")
endif()
if(NOT korvani_key STREQUAL "" AND NOT korvani_key_ok)
  message(FATAL_ERROR "KORVANI_UPDATE_PUBLIC_KEY \"${korvani_key}\" is not the base64 (44 characters) or hex "
    "(64 digits) of a 32-byte key.")
endif()

# The installer check's own build of the program trusts this key instead;
# that build is never installed or released.
if(NOT "${KORVANI_UPDATE_CHECK_KEY}" STREQUAL "")
  korvani_usable_key("${KORVANI_UPDATE_CHECK_KEY}" korvani_check_key_ok)
  if(NOT korvani_check_key_ok)
    message(FATAL_ERROR "KORVANI_UPDATE_CHECK_KEY \"${KORVANI_UPDATE_CHECK_KEY}\" is not the base64 (44 characters) "
      "or hex (64 digits) of a 32-byte key.")
  endif()
endif()
