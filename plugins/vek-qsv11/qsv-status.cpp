#include "qsv-session.h"

#include <util/base.h>

void qsv_print_status(int status, const char *file, int line)
{
	const char *format = nullptr;
	switch (status) {
	case 0:
		blog(LOG_DEBUG, "\n No error.\n");
		return;
	case -1:
		format = "\n Unknown error: %s %d\n";
		break;
	case -2:
		format = "\n Null pointer.  Check filename/path + permissions? %s %d\n";
		break;
	case -3:
		format = "\n Unsupported feature/library load error. %s %d\n";
		break;
	case -4:
		format = "\n Could not allocate memory. %s %d\n";
		break;
	case -5:
		format = "\n Insufficient IO buffers. %s %d\n";
		break;
	case -6:
		format = "\n Invalid handle. %s %d\n";
		break;
	case -7:
		format = "\n Memory lock failure. %s %d\n";
		break;
	case -8:
		format = "\n Function called before initialization. %s %d\n";
		break;
	case -9:
		format = "\n Specified object not found. %s %d\n";
		break;
	case -10:
		format = "\n More input data expected. %s %d\n";
		break;
	case -11:
		format = "\n More output surfaces expected. %s %d\n";
		break;
	case -12:
		format = "\n Operation aborted. %s %d\n";
		break;
	case -13:
		format = "\n HW device lost. %s %d\n";
		break;
	case -14:
		format = "\n Incompatible video parameters. %s %d\n";
		break;
	case -15:
		format = "\n Invalid video parameters. %s %d\n";
		break;
	case -16:
		format = "\n Undefined behavior. %s %d\n";
		break;
	case -17:
		format = "\n Device operation failure. %s %d\n";
		break;
	case -18:
		format = "\n More bitstream data expected. %s %d\n";
		break;
	case -19:
		format = "\n Incompatible audio parameters. %s %d\n";
		break;
	case -20:
		format = "\n Invalid audio parameters. %s %d\n";
		break;
	default:
		blog(LOG_DEBUG, "\nError code %d,\t%s\t%d\n\n", status, file, line);
		return;
	}
	blog(LOG_DEBUG, format, file, line);
}
