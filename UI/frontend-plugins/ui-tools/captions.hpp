#pragma once

/* The captions tool's record: which source's speech goes to which
 * recogniser in which language, and whether captions run. UI thread only,
 * without a lock; the handler's own threads are the handler's. */

#include "auto-scene-switcher.hpp"
#include "captions-handler.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>

struct caption_handler_entry {
	std::function<std::string()> name;
	/* Raises captions_error with the text to show. */
	std::function<std::unique_ptr<captions_handler>(captions_cb callback,
							const std::string &lang)>
	    create;
};

struct CaptionsState {
	std::string handler_id = "mssapi";
	std::string source_name;
	WeakScene source;
	/* Owned; captions run while there is one. */
	std::unique_ptr<captions_handler> handler;
	uint16_t lang_id;
	std::map<std::string, caption_handler_entry> handler_types;

	CaptionsState();
	~CaptionsState();

	bool Running() const { return handler != nullptr; }
	/* Failures are logged and leave captions off. */
	void Start();
	/* The audio capture callback goes before the handler, whose end
	 * joins its threads. */
	void Stop();
};

/* Null before InstallCaptions and after exit. */
extern CaptionsState *captions;
