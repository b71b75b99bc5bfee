# The module's C++ sources, each named once; every target takes its lists
# from here, and a test checks them against the files in src/.
get_filename_component(_vork_src "${CMAKE_CURRENT_LIST_DIR}/../src" ABSOLUTE)

# Lexing and parsing: the scanner, the parser pair and their memory.
set(VORK_PARSER_SOURCES
  ${_vork_src}/window_scanner.cpp
  ${_vork_src}/ring_parser.cpp
  ${_vork_src}/stack_room.cpp
  ${_vork_src}/vork_release.cpp
  ${_vork_src}/node_arena.cpp
  ${_vork_src}/vork_parse.cpp
  ${_vork_src}/parser_pair.cpp)

# The engine's other parts, which use no Python: lint, schema, tokens,
# layout, the tree's shape.
set(VORK_ENGINE_SOURCES
  ${_vork_src}/directives.cpp
  ${_vork_src}/lint_rules.cpp
  ${_vork_src}/shape.cpp
  ${_vork_src}/spelling.cpp
  ${_vork_src}/schema.cpp
  ${_vork_src}/lexer_probe.cpp
  ${_vork_src}/lint.cpp
  ${_vork_src}/tokens.cpp
  ${_vork_src}/reformat.cpp
  ${_vork_src}/tree_json.cpp
  ${_vork_src}/vork_compare.cpp
  ${_vork_src}/fixes.cpp)

# The tree rendered into Python values, for either interpreter's API.
set(VORK_RENDER_SOURCES ${_vork_src}/vork_parser.cpp)

# The Python 3 module's own: the writer, reading and results, the module table.
set(VORK_PY3_SOURCES
  ${_vork_src}/py3_writer.cpp
  ${_vork_src}/py3_write_refusal.cpp
  ${_vork_src}/condition_tree.cpp
  ${_vork_src}/py3_dump.cpp
  ${_vork_src}/py3_jobs.cpp
  ${_vork_src}/py3_read.cpp
  ${_vork_src}/py3_results.cpp
  ${_vork_src}/py3_sources.cpp
  ${_vork_src}/py3_batch.cpp
  ${_vork_src}/py3_helpers.cpp
  ${_vork_src}/py3_schema.cpp
  ${_vork_src}/py3_token_sequence.cpp
  ${_vork_src}/py3_module.cpp)

set(VORK_ALL_SOURCES ${VORK_PARSER_SOURCES} ${VORK_ENGINE_SOURCES} ${VORK_RENDER_SOURCES}
    ${VORK_PY3_SOURCES})

# The engine's entry points for a page, compiled to WebAssembly only
# (playground/CMakeLists.txt).
set(VORK_WASM_SOURCES ${_vork_src}/wasm_api.cpp ${_vork_src}/wasm_no_python.cpp)
