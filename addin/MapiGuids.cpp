// MAPI's interface and property-set identifiers: mingw's headers only declare them
// unless one translation unit asks for the definitions (they are select-any).
#include <windows.h>
#include <mapix.h>

#include <initguid.h>
#define USES_IID_IMAPISession
#define USES_IID_IMAPITable
#define USES_IID_IMAPIAdviseSink
#define USES_IID_IMAPIProp
#define USES_IID_IProfSect
#define USES_IID_IMsgStore
#define USES_IID_IMessage
#define USES_IID_IMAPIContainer
#define USES_IID_IMAPIFolder
#define USES_PS_PUBLIC_STRINGS
#define USES_PS_MAPI
#define USES_MUID_PROFILE_INSTANCE
#include <mapiguid.h>
