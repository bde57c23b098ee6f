# The configure-time check of KORVANI_UPDATE_PUBLIC_KEY, run as a script over
# a table of settings: a build that offers updates stops unless it names a
# usable key, and says why. Run by ctest (update_key_setting).
#   cmake -DCHECK=<path of cmake/UpdateKey.cmake> -P update_key_setting_test.cmake
set(url "https://updates.example.org/version.html")
set(base64 "NbvYqS1wsE0Lm56sSIbBR8/Fr30Pm4p0WiO8f6S+Z7k=")
set(hex "35bbd8a92d70b04d0b9b9eac4886c147cfc5af7d0f9b8a745a23bc7fa4be67b9")

# note | page | key | expected: "ok" or a piece of the message [| the installer check's key]
function(expect note page key expected)
  execute_process(COMMAND ${CMAKE_COMMAND} "-DKORVANI_VERSION_PAGE_URL=${page}" "-DKORVANI_UPDATE_PUBLIC_KEY=${key}"
                  "-DKORVANI_UPDATE_CHECK_KEY=${ARGN}"
                  -P ${CHECK}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " said "${out}${err}")
  if(expected STREQUAL "ok")
    if(NOT result EQUAL 0)
      message(SEND_ERROR "${note}: refused: ${said}")
    endif()
  elseif(result EQUAL 0)
    message(SEND_ERROR "${note}: accepted")
  elseif(NOT said MATCHES "${expected}")
    message(SEND_ERROR "${note}: said \"${said}\", not \"${expected}\"")
  endif()
endfunction()

expect("no update channel, no key" "" "" ok)
expect("a version page and a base64 key" "${url}" "${base64}" ok)
expect("a version page and a hex key" "${url}" "${hex}" ok)
expect("a version page and no key" "${url}" "" "KORVANI_UPDATE_PUBLIC_KEY.*unusable: it is empty")
expect("a key one hex digit short" "${url}" "${hex}0" "is not the base64")
expect("a base64 key with stray bits" "${url}" "NbvYqS1wsE0Lm56sSIbBR8/Fr30Pm4p0WiO8f6S+Z7l=" "is not the base64")
expect("no update channel and a malformed key" "" "not-a-key" "is not the base64")
expect("the installer check's key" "" "" ok "${base64}")
expect("the installer check's key malformed" "${url}" "${base64}" "KORVANI_UPDATE_CHECK_KEY.*is not the base64" "${hex}0")
