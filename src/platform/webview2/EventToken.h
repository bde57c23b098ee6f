// WebView2.h asks for "EventToken.h" as the Windows SDK spells it; mingw-w64
// ships the same header in lower case, and Linux file names heed case.
#include <eventtoken.h>
