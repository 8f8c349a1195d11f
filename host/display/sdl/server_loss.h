// The display server going away under the SDL display: who is told, what
// becomes of the thread that found out, and the faults in the display
// libraries that follow from it.
//
// The X server may fail the run at any moment, and each way ends the same
// way: one that goes away (in the middle of SDL's start-up, of the GL
// driver's, or of the run) is a lost display, whichever thread finds out.
#pragma once

class DisplayEvents;

// From now on the loss is reported to `events`, and the calling thread is
// the drawing thread; nullptr: to nobody (the display is closed, or whatever
// opens instead is not this display).
void server_loss_report_to(DisplayEvents* events);
// Whether the drawing thread runs the display libraries itself (no presenter
// thread could be made): a fault in them after the server went away is then
// the display lost on that thread too.
void server_loss_presenting_on_drawing_thread(bool yes);

// Whether the X connection broke: SDL and the window are gone with it.
bool server_loss_connection_broken();

// Xlib's broken-connection callback (x11_install_handlers). On the presenter,
// or a driver thread it started, the run is told, and the thread, which has
// nothing left to talk to, stops there for good; the run then ends on the
// drawing thread. On the drawing thread itself there is no run to return to:
// the process ends there as the run would have ended it.
[[noreturn]] void server_loss_on_connection_broken();

// Installs, once, the handler that turns a fault in a display library after
// its server went away into the display lost (SIGSEGV, SIGBUS); any other
// fault goes to the handler that was there before.
void server_loss_catch_faults();
