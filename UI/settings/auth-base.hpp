#pragma once

/* Account connections of streaming services, kept per profile in [Auth]
 * Type, and the two registries their kinds would join. No kind registers in
 * this program, so every look-up gives its empty result. UI thread only. */

#include <functional>
#include <memory>
#include <string>

class QWidget;

class SettingsContext;

class Auth
{
      public:
	enum class Type {
		None,
		OAuth_StreamKey,
		OAuth_LinkedAccount,
	};

	struct Def {
		std::string service;
		Type type = Type::None;
		bool externalOAuth = false;
		bool usesBroadcastFlow = false;
	};

	typedef std::function<std::shared_ptr<Auth>()> create_cb;

	explicit Auth(const Def &d) : def(d) {}
	virtual ~Auth() = default;

	Type type() const { return def.type; }
	const char *service() const { return def.service.c_str(); }
	bool external() const { return def.externalOAuth; }
	bool broadcastFlow() const { return def.usesBroadcastFlow; }

	/* Before the output handler picks the stream output's kind. */
	virtual void BeforeStreamSetup() {}

	static Type AuthType(const std::string &service);
	static bool External(const std::string &service);
	/* Re-creates the current profile's connection in the program. */
	static void Load(SettingsContext &program);
	/* Stores the program's connection, or drops a stale [Auth] Type. */
	static void Save(SettingsContext &program);

	static void RegisterAuth(const Def &d, create_cb create);

      protected:
	/* The wizard runs LoadUI for the account its stream page connected. */
	friend class AutoConfig;

	virtual bool LoadInternal() = 0;
	virtual void LoadUI() {}
	virtual void SaveInternal() = 0;

      private:
	Def def;
};

class OAuth : public Auth
{
      public:
	typedef std::function<std::shared_ptr<Auth>(QWidget *, const std::string &service)>
	    login_cb;
	typedef std::function<void()> delete_cookies_cb;

	using Auth::Auth;

	/* Empty when no kind serves the name: the caller asks for a key. */
	static std::shared_ptr<Auth> Login(QWidget *parent, const std::string &service);
	static void DeleteCookies(const std::string &service);

	static void RegisterOAuth(const Def &d, create_cb create, login_cb login,
				  delete_cookies_cb deleteCookies);
};
