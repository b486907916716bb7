#pragma once

/* The main window lives in main-window/; this name stays for the spine's
 * includes. */
#include "main-window/window-basic-main.hpp"
