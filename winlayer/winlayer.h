// The window layer in one include.
#pragma once

#include "Window.h"
#include "MessageMap.h"
#include "WindowImpl.h"
#include "DialogImpl.h"
#include "Gdi.h"
#include "Button.h"
#include "Static.h"
#include "Edit.h"
#include "ComboBox.h"
#include "ListView.h"
#include "TreeView.h"
#include "ImageList.h"
#include "Hyperlink.h"
