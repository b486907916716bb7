#pragma once

/* The program's side of the front-end API. */

class VEKBasic;
struct vek_frontend_callbacks;

/* The object for main, which the caller installs; the API library owns it
 * from then on. */
vek_frontend_callbacks *CreateStudioAPI(VEKBasic *main);
