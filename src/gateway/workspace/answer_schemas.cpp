/*
 * Builds the JSON Schemas for the answers of the workspace routes from the shared schema helpers,
 * one function per answer, each returning a fresh object. Several records share the same time
 * field, built by modified(), so its description reads the same wherever a file's change time
 * appears.
 */
#include "gateway/workspace/answer_schemas.hpp"

#include "http/answer_schema.hpp"

namespace ostrel::gateway::workspace {

using namespace http::schema;

namespace {

// A number rather than an integer, so a change time with a fractional part still fits the schema.
object modified() { return with_description(number(), "last change, seconds since the Unix epoch"); }

}  // namespace

boost::json::object manifest_schema() {
  object entry = record("ManifestEntry", {{"path", text()}, {"size", integer()}, {"mtime", modified()}});
  return record("WorkspaceManifest", {{"files", list_of(std::move(entry))}, {"total", integer()}});
}

boost::json::object listing_schema() {
  // size may be null, which the description ties to folders; type is limited to the two values
  // directory and file.
  object entry = record("WorkspaceEntry", {{"name", text()},
                                           {"path", text()},
                                           {"type", text_enum({"directory", "file"})},
                                           {"size", with_description(nullable(integer()), "null for a folder")},
                                           {"mtime", modified()}});
  return record("WorkspaceListing", {{"files", list_of(std::move(entry))}, {"path", text()}});
}

boost::json::object file_read_schema() {
  // A read answers in one of two shapes that differ only in the binary constant and in what
  // content holds. A client can test binary to know whether content must be decoded from base64.
  return one_of({record("WorkspaceTextFile", {{"path", text()},
                                              {"content", with_description(text(), "the file's text")},
                                              {"binary", constant(false)},
                                              {"size", integer()},
                                              {"mtime", modified()}}),
                 record("WorkspaceBinaryFile", {{"path", text()},
                                                {"content", with_description(text(), "the file's bytes in base64")},
                                                {"binary", constant(true)},
                                                {"size", integer()},
                                                {"mtime", modified()}})});
}


boost::json::object file_created_schema() {
  return record("WorkspaceFileCreated", {{"path", text()}, {"size", integer()}});
}

boost::json::object file_deleted_schema() {
  return record("WorkspaceFileDeleted", {{"deleted", with_description(text(), "the path as the request named it")}});
}

boost::json::object info_schema() {
  return record("WorkspaceInfo", {{"path", text()},
                                  {"default_path", text()},
                                  {"custom_path", with_description(text(), "empty: the default folder is used")},
                                  {"total_size_bytes", integer()},
                                  {"file_count", integer()}});
}

boost::json::object dir_set_schema() {
  return record("WorkspaceDirSet", {{"path", text()}, {"custom_path", text()}});
}

boost::json::object download_schema() {
  // Written out by hand rather than through record(), since a download's body is raw bytes and not
  // a JSON object.
  return with_description({{"type", "string"}, {"format", "binary"}}, "the file's bytes, as an attachment");
}

}  // namespace ostrel::gateway::workspace
