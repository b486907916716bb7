/*
 * Keeps two lists of account kinds and finds the one that serves a streaming service by looking
 * for the kind's service name inside the requested name. Auth::Load uses the first list to turn
 * the profile's stored type into a live connection, hands it to the program and sets the broadcast
 * flow to match; Auth::Save writes the type back. The OAuth functions use the second list, so a
 * kind entered in only one list is unknown to the other. Kinds must be registered before the
 * look-ups that should find them.
 */
#include "settings/auth-base.hpp"
#include "main-window/output-controls.hpp"
#include "settings/settings-context.hpp"

#include <util/config-file.h>

#include <vector>

using namespace std;

namespace
{

struct AuthKindInfo {
	Auth::Def def;
	Auth::create_cb create;
};

struct OAuthKindInfo {
	Auth::Def def;
	Auth::create_cb create;
	OAuth::login_cb login;
	OAuth::delete_cookies_cb deleteCookies;
};

/* Registration order is look-up order. */
vector<AuthKindInfo> &auth_kinds()
{
	// A local static is built on first use, so a registration made during static initialisation
	// works whatever the initialisation order.
	static vector<AuthKindInfo> kinds;
	return kinds;
}

vector<OAuthKindInfo> &oauth_kinds()
{
	static vector<OAuthKindInfo> kinds;
	return kinds;
}

/* A kind serves every name its service name occurs in. */
template <typename Info> const Info *find_kind(const vector<Info> &kinds, const string &service)
{
	// The first match wins: with kinds "Foo" and "Foo Live" registered in that order, "Foo Live"
	// gets the "Foo" kind.
	for (const Info &info : kinds)
		if (service.find(info.def.service) != string::npos)
			return &info;
	return nullptr;
}

} // namespace

void Auth::RegisterAuth(const Def &d, create_cb create)
{
	auth_kinds().push_back({d, std::move(create)});
}

Auth::Type Auth::AuthType(const string &service)
{
	const AuthKindInfo *info = find_kind(auth_kinds(), service);
	return info ? info->def.type : Type::None;
}

bool Auth::External(const string &service)
{
	const AuthKindInfo *info = find_kind(auth_kinds(), service);
	return info ? info->def.externalOAuth : false;
}

void Auth::Load(SettingsContext &program)
{
	const char *type = config_get_string(program.GetProfileConfig(), "Auth", "Type");
	const AuthKindInfo *info = find_kind(auth_kinds(), type ? type : "");
	// Replaces the previous connection in either case; an absent or unmatched type sets null,
	// which the next test relies on.
	program.SetAuth(info ? info->create() : nullptr);

	if (!program.GetAuth()) {
		program.Outputs().SetBroadcastFlowEnabled(false);
		return;
	}
	// When this gives false, the connection stays set in the program, but LoadUI and the broadcast
	// flow update are skipped.
	if (!program.GetAuth()->LoadInternal())
		return;
	program.GetAuth()->LoadUI();
	program.Outputs().SetBroadcastFlowEnabled(program.GetAuth()->broadcastFlow());
}

void Auth::Save(SettingsContext &program)
{
	config_t *config = program.GetProfileConfig();
	if (program.GetAuth()) {
		config_set_string(config, "Auth", "Type", program.GetAuth()->service());
		program.GetAuth()->SaveInternal();
	} else if (config_has_user_value(config, "Auth", "Type")) {
		// Without this, the next Load would look up the type of a connection that is gone.
		config_remove_value(config, "Auth", "Type");
	} else {
		// Nothing changed, so the file is not written.
		return;
	}
	config_save_safe(config, "tmp", nullptr);
}

void OAuth::RegisterOAuth(const Def &d, create_cb create, login_cb login,
			  delete_cookies_cb deleteCookies)
{
	oauth_kinds().push_back({d, std::move(create), std::move(login), std::move(deleteCookies)});
}

shared_ptr<Auth> OAuth::Login(QWidget *parent, const string &service)
{
	const OAuthKindInfo *info = find_kind(oauth_kinds(), service);
	// The kind gets the full requested name, not the shorter one it was registered under.
	return info ? info->login(parent, service) : nullptr;
}

void OAuth::DeleteCookies(const string &service)
{
	// Runs for each matching kind, unlike Login, which stops at the first.
	for (const OAuthKindInfo &info : oauth_kinds())
		if (service.find(info.def.service) != string::npos)
			info.deleteCookies();
}
