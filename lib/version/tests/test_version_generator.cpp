// Runs the build's version generator against scratch trees.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Single quotes make the shell pass a path or argument as one word and keep its spaces and double
// quotes unchanged.
std::string quote(const std::string& text) {
    return "'" + text + "'";
}

// Shell output is discarded. The result is the command's exit code, or -1 when it did not exit
// normally (killed by a signal, for instance).
int run(const std::string& command) {
    int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class VersionGenerator : public testing::Test {
protected:
    // Each test gets its own mkdtemp folder holding the source tree and, beside it, the generated
    // file.
    void SetUp() override {
        char pattern[] = "/tmp/version_generator_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        tree_ = root_ / "tree";
        fs::create_directory(tree_);
        output_ = root_ / "version_info.cpp";
        // Keeps git from finding a repository above the scratch folder.
        setenv("GIT_CEILING_DIRECTORIES", root_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("GIT_CEILING_DIRECTORIES");
        fs::remove_all(root_);
    }

    // Runs CMake in script mode on the generator and passes the tree, the output, the git program
    // and an origin as -D definitions. The origin holds a space and double quotes so the tests can
    // check that they survive escaping. Returns CMake's exit code.
    int generate(const std::string& git = VERSION_TEST_GIT) {
        return run(quote(VERSION_TEST_CMAKE) + " -DSOURCE_DIR=" + quote(tree_) +
                   " -DOUTPUT=" + quote(output_) + " -DGIT_EXECUTABLE=" + quote(git) +
                   " -DGIT_ORIGIN=" + quote("https://example.org/dravik \"main\"") + " -P " +
                   quote(VERSION_TEST_GENERATOR));
    }

    // The committer identity is given with -c, so commits succeed without any user git
    // configuration.
    int git(const std::string& arguments) {
        return run(quote(VERSION_TEST_GIT) + " -C " + quote(tree_) +
                   " -c user.name=Test -c user.email=test@example.org " + arguments);
    }

    // Only the first line of standard output is kept. It passes through a file in the scratch
    // folder, because run discards output.
    std::string git_output(const std::string& arguments) {
        std::string file = (root_ / "git_output").string();
        std::system(
            (quote(VERSION_TEST_GIT) + " -C " + quote(tree_) + " " + arguments + " >" + quote(file))
                .c_str());
        std::ifstream in(file);
        std::string line;
        std::getline(in, line);
        return line;
    }

    void write_file(const std::string& name, const std::string& content) {
        std::ofstream(tree_ / name) << content;
    }

    // The generated initialiser, field by field (string values unescaped).
    std::map<std::string, std::string> fields() {
        std::ifstream in(output_);
        std::stringstream text;
        text << in.rdbuf();
        std::map<std::string, std::string> result;
        // Matches `.name = "text",` or `.name = true,`/`false,`. Group 3 is the quoted body
        // (escapes allowed) and group 2 the bare boolean. For example, `.version = "r2",` maps
        // version to r2.
        std::regex field(R"re(\.(\w+) = ("((?:[^"\\]|\\.)*)"|true|false),)re");
        std::string source = text.str();
        for (std::sregex_iterator it(source.begin(), source.end(), field), end; it != end; ++it) {
            std::string value = (*it)[3].matched ? (*it)[3].str() : (*it)[2].str();
            // Removes one level of backslash escaping, so `\"main\"` in the file reads back as
            // `"main"`.
            result[(*it)[1]] = std::regex_replace(value, std::regex(R"(\\(.))"), "$1");
        }
        return result;
    }

    time_t modification_time() {
        struct stat info;
        return stat(output_.c_str(), &info) == 0 ? info.st_mtime : 0;
    }

    void age_output() {
        // Moves the file's times far into the past. A rewrite then shows as a changed mtime even
        // when it happens in the same second as the first generation.
        struct utimbuf old = {1000000000, 1000000000};
        ASSERT_EQ(utime(output_.c_str(), &old), 0);
    }

    fs::path root_;
    fs::path tree_;
    fs::path output_;
};

// The current UTC date as YYYY-MM-DD, the form build_date is compared against.
std::string today() {
    time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    char text[16];
    strftime(text, sizeof(text), "%Y-%m-%d", &utc);
    return text;
}

// Three ways of lacking a revision: a git program that does not exist, a real git run outside any
// repository (the ceiling stops the search), and an empty git setting. Each must still succeed and
// write the fallback values.
TEST_F(VersionGenerator, FallsBackWithoutGitOrOutsideARepository) {
    struct {
        const char* name;
        std::string git;
    } cases[] = {
        {"no git program", "/nonexistent/git"},
        {"git but no repository", VERSION_TEST_GIT},
        {"git not configured", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's output so that each case reads a freshly written file.
        fs::remove(output_);
        ASSERT_EQ(generate(c.git), 0);
        auto f = fields();
        EXPECT_EQ(f["git_hash"], "unknown");
        EXPECT_EQ(f["git_branch"], "unknown");
        EXPECT_EQ(f["version"], "r0");
        EXPECT_EQ(f["build_is_dirty"], "false");
        EXPECT_EQ(f["git_origin"], "https://example.org/dravik \"main\"");
        EXPECT_EQ(f["build_date"], today());
    }
}

// Two commits on a branch whose name holds a slash. The version is "r" followed by the commit
// count, here r2, and the branch name is kept whole.
TEST_F(VersionGenerator, ReadsRevisionBranchCountAndDirtyState) {
    ASSERT_EQ(git("init -q -b feature/clock"), 0);
    write_file("a.txt", "one\n");
    ASSERT_EQ(git("add a.txt"), 0);
    ASSERT_EQ(git("commit -q -m first"), 0);
    write_file("a.txt", "two\n");
    ASSERT_EQ(git("commit -q -am second"), 0);

    ASSERT_EQ(generate(), 0);
    auto f = fields();
    EXPECT_EQ(f["git_hash"], git_output("rev-parse --short HEAD"));
    EXPECT_EQ(f["git_branch"], "feature/clock");
    EXPECT_EQ(f["version"], "r2");
    EXPECT_EQ(f["build_is_dirty"], "false");

    // Untracked files do not count; a changed tracked file does.
    write_file("new.txt", "x\n");
    ASSERT_EQ(generate(), 0);
    EXPECT_EQ(fields()["build_is_dirty"], "false");
    write_file("a.txt", "three\n");
    ASSERT_EQ(generate(), 0);
    EXPECT_EQ(fields()["build_is_dirty"], "true");
}

TEST_F(VersionGenerator, RewritesTheFileOnlyWhenItsContentChanges) {
    ASSERT_EQ(git("init -q -b main"), 0);
    write_file("a.txt", "one\n");
    ASSERT_EQ(git("add a.txt"), 0);
    ASSERT_EQ(git("commit -q -m first"), 0);
    ASSERT_EQ(generate(), 0);
    // Ages the file first, so an unneeded rewrite would show up as a newer mtime.
    age_output();
    time_t aged = modification_time();

    ASSERT_EQ(generate(), 0);
    EXPECT_EQ(modification_time(), aged) << "unchanged tree rewrote the file";

    // An empty commit still changes the hash and the count (r2), so the content differs and the
    // file must be rewritten.
    ASSERT_EQ(git("commit -q --allow-empty -m second"), 0);
    ASSERT_EQ(generate(), 0);
    EXPECT_NE(modification_time(), aged) << "new commit did not rewrite the file";
    EXPECT_EQ(fields()["version"], "r2");
}

}  // namespace
