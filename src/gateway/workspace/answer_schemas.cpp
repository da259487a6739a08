#include "gateway/workspace/answer_schemas.hpp"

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

}  // namespace ostrel::gateway::workspace
