# A build that offers updates must be able to check them: with a version
# page and no usable public key, every update would be refused, or worse,
# a later change could let one through unchecked. Configure stops here.
set(korvani_key "${KORVANI_UPDATE_PUBLIC_KEY}")

set(korvani_key_ok FALSE)
string(LENGTH "${korvani_key}" korvani_key_length)
if(korvani_key_length EQUAL 64 AND korvani_key MATCHES "^[0-9A-Fa-f]+$")
  set(korvani_key_ok TRUE)  # hex
elseif(korvani_key_length EQUAL 44 AND korvani_key MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
  set(korvani_key_ok TRUE)  # base64 of 32 bytes: one "=" and no stray bits before it
endif()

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
