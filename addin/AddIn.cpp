#include "AddIn.h"

CAddIn* g_pAddin = NULL;
