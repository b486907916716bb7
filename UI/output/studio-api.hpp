#pragma once

/* The program's side of the front-end API. */

class VEKBasic;
struct vek_frontend_callbacks;

/* The object for main, which the caller installs; the API library owns it
 * from then on. */
vek_frontend_callbacks *CreateStudioAPI(VEKBasic *main);

/* UI thread, the three of them. Watch: once the window's form is set up,
 * the scene list, transitions and duration are published to other threads
 * on every change. Publish: the T-bar or studio mode changed. Close: first
 * thing in the window's destruction; other threads' calls no longer reach
 * the window. */
void WatchStudioAPI(vek_frontend_callbacks *api);
void PublishStudioAPI(vek_frontend_callbacks *api);
void CloseStudioAPI(vek_frontend_callbacks *api);
