/* Account connections bound to the profile: no kind registers, so a stored
 * [Auth] Type is stale and every look-up is empty. */

#include "../app_fixture.hpp"
#include "settings/auth-base.hpp"
#include "main-window/main-window-form.hpp"
#include "main-window/main-window.hpp"

#include <QPushButton>

#include <sys/stat.h>

namespace
{

// Saving by swapping in a new file changes the inode, while leaving the file alone keeps it, so
// comparing two results tells a rewrite from no write at all. A failed stat is recorded as a test
// failure and gives 0.
ino_t inode(const fs::path &path)
{
	struct stat st = {};
	EXPECT_EQ(stat(path.c_str(), &st), 0);
	return st.st_ino;
}

TEST_F(AppTest, StaleAccountKindIsDroppedOnce)
{
	// The profile has to be on disk before AppInit, so that start-up reads the stale Type together
	// with the video keys.
	fs::path ini = devud("basic/profiles/Unnamed/basic.ini");
	fs::create_directories(ini.parent_path());
	std::ofstream(ini) << "[Auth]\nType=Twitch\n[Video]\nBaseCX=1280\nBaseCY=720\n";

	MakeApp()->AppInit();
	ASSERT_TRUE(InitWithoutEncoders());
	VEKBasic *main = VEKBasic::Get();
	QPushButton *broadcast = main->ui->broadcastButton;
	// Each property starts out opposite to what is expected after the load, so the button's own
	// defaults cannot satisfy the checks.
	broadcast->setEnabled(true);
	broadcast->setVisible(true);
	broadcast->setProperty("broadcastState", "active");
	broadcast->setText("stale");

	/* No account: the broadcast flow goes off, its button hidden and reset. */
	Auth::Load(*main);
	EXPECT_EQ(main->GetAuth(), nullptr);
	EXPECT_TRUE(broadcast->isHidden());
	EXPECT_FALSE(broadcast->isEnabled());
	EXPECT_EQ(broadcast->property("broadcastState").toString(), "idle");
	EXPECT_EQ(broadcast->text(), QTStr("Basic.Main.SetupBroadcast"));

	ino_t before = inode(ini);
	Auth::Save(*main);
	std::string saved = read_file(ini);
	EXPECT_EQ(saved.find("Twitch"), std::string::npos);
	// The unrelated video key must survive: the save drops the account kind, not the whole file.
	EXPECT_NE(saved.find("BaseCX=1280"), std::string::npos);
	ino_t after = inode(ini);
	EXPECT_NE(after, before);

	// With the stale kind gone there is nothing left to change, so neither the inode nor the text
	// may move.
	Auth::Save(*main);
	EXPECT_EQ(inode(ini), after);
	EXPECT_EQ(read_file(ini), saved);
}

TEST(AuthRegistry, LookUpsAreEmpty)
{
	for (const char *service : {"Twitch", "YouTube - RTMPS", ""}) {
		EXPECT_EQ(Auth::AuthType(service), Auth::Type::None);
		EXPECT_FALSE(Auth::External(service));
		EXPECT_EQ(OAuth::Login(nullptr, service), nullptr);
		OAuth::DeleteCookies(service);
	}
}

} // namespace
