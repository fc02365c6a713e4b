// The WebView2 SDK header includes <EventToken.h>; mingw-w64 ships it in
// lower case, which a case-sensitive file system does not find.
#pragma once
#include <eventtoken.h>
