# The two user-facing targets: `make run` and `make test`.
.PHONY: run test deps docs-assets browser-test-tools windows

deps:
	@bash scripts/install-deps.sh

# Swagger UI for /docs, fetched from npm into the build tree (never committed).
docs-assets:
	@bash scripts/fetch-docs-assets.sh build/web

# playwright-core for the test that logs in with Chromium (never committed).
browser-test-tools:
	@bash scripts/fetch-browser-test-tools.sh build/browser-test

# ostrel-gateway.exe for 64-bit Windows, cross-built with mingw-w64 into build/windows; SQLite's
# amalgamation is fetched from npm (pinned, hash-checked) into the build tree, never committed.
windows: deps
	@bash scripts/fetch-sqlite-amalgamation.sh build/windows-deps/sqlite
	cmake --preset windows
	cmake --build --preset windows

run: deps docs-assets
	cmake --preset release
	cmake --build --preset release
	./build/release/ostrel-gateway $(ARGS)

test: deps docs-assets browser-test-tools
	cmake --preset release
	cmake --build --preset release
	ctest --preset release
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan
	$(MAKE) windows
	bash scripts/windows-tests.sh
