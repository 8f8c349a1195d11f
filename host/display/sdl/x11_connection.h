// What happens when the connection to the X server breaks.
#pragma once

// From now on, a broken X connection calls on_lost on the thread that found
// out, instead of Xlib ending the whole process there and then. on_lost must
// not return (Xlib would end the process after it).
void on_x11_connection_lost(void (*on_lost)());
