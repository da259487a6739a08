#pragma once
// The version of this build: the project's version (or another chosen when configuring) and the
// build tag "+g<commit>" of the git checkout it was built from, else "". Defined in one small
// generated object, so a build at another version relinks the program instead of recompiling it.
namespace ostrel {
extern const char* const kVersion;
extern const char* const kBuildTag;
}  // namespace ostrel
