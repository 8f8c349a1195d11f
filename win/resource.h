// The numbers of the programs' resources, shared by the resource scripts and
// the code that loads them.
#pragma once

#define QUADWEB_ICON 1
#define QUADWEB_SETTINGS_DIALOG 100
#define QUADWEB_SETTINGS_FPS 101
#define QUADWEB_SETTINGS_CYCLE 102
