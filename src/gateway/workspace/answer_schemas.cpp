#include "gateway/workspace/answer_schemas.hpp"

#include "http/answer_schema.hpp"

#include <boost/json/parse.hpp>

namespace ostrel::gateway::workspace {

boost::json::object manifest_schema() {
  return boost::json::parse(R"({
    "type": "object", "required": ["files", "total"],
    "properties": {
      "files": {"type": "array", "items": {
        "type": "object", "required": ["path", "size", "mtime"],
        "properties": {"path": {"type": "string"}, "size": {"type": "integer"}, "mtime": {"type": "number"}}}},
      "total": {"type": "integer"}
    }
  })").as_object();
}

boost::json::object listing_schema() {
  return boost::json::parse(R"({
    "type": "object", "required": ["files", "path"],
    "properties": {
      "files": {"type": "array", "items": {
        "type": "object", "required": ["name", "path", "type", "size", "mtime"],
        "properties": {
          "name": {"type": "string"}, "path": {"type": "string"},
          "type": {"type": "string", "enum": ["directory", "file"]},
          "size": {"anyOf": [{"type": "integer"}, {"type": "null"}]}, "mtime": {"type": "number"}}}},
      "path": {"type": "string"}
    }
  })").as_object();
}

boost::json::object file_read_schema() {
  return boost::json::parse(R"({
    "type": "object", "required": ["path", "content", "binary", "size", "mtime"],
    "properties": {
      "path": {"type": "string"},
      "content": {"type": "string", "description": "the text, or the bytes in base64 when binary is true"},
      "binary": {"type": "boolean"}, "size": {"type": "integer"}, "mtime": {"type": "number"}
    }
  })").as_object();
}

using namespace http::schema;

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
  return with_description({{"type", "string"}, {"format", "binary"}}, "the file's bytes, as an attachment");
}

}  // namespace ostrel::gateway::workspace
