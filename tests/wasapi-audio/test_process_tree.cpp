/* The procfs stat parser and the process tree of the application capture. */

#include <process-tree.h>

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace wasapi;

TEST(ProcessTree, StatTextGivesTheParent)
{
	const struct {
		const char *text;
		pid_t parent;
	} cases[] = {
		{"1234 (pacat) S 1200 1234 1200 0 -1 4194304", 1200},
		/* a name may hold parentheses and spaces: it ends at the last ')' */
		{"77 (a) S 5 (b) R 1 77", 1},
		{"9 (with spaces) S 42", 42},
		{"5 (x) S  1", -1},
		{"5 (x) S x1", -1},
		{"5 (x) S 99999999999 1", -1},
		{"5 (x) S", -1},
		{"5 (x", -1},
		{"", -1},
	};
	for (const auto &c : cases) {
		const std::string text = c.text;
		EXPECT_EQ(parse_stat_parent(text.data(), text.size()), c.parent) << c.text;
	}
}

TEST(ProcessTree, HoldsTheDescendantsOnly)
{
	int go[2];
	ASSERT_EQ(pipe(go), 0);
	/* a child with a grandchild, both waiting for the pipe to close */
	const pid_t child = fork();
	if (child == 0) {
		close(go[1]);
		char c;
		if (fork() == 0) {
			while (read(go[0], &c, 1) > 0) {
			}
			_exit(0);
		}
		while (read(go[0], &c, 1) > 0) {
		}
		wait(nullptr);
		_exit(0);
	}
	close(go[0]);
	std::set<pid_t> tree;
	for (int i = 0; i < 500 && tree.size() < 2; i++) {
		tree = process_tree(child);
		usleep(2000);
	}
	EXPECT_EQ(tree.size(), 2u);
	EXPECT_EQ(tree.count(child), 1u);
	EXPECT_EQ(tree.count(getpid()), 0u);
	EXPECT_EQ(process_tree(getpid()).count(child), 1u);
	close(go[1]);
	waitpid(child, nullptr, 0);
}
