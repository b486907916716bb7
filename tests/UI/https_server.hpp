/*
 * Runs a Python HTTPS server as a child process and exchanges data with it through files in one
 * folder. The constructor writes the script and the route table, starts the child and learns the
 * port from a file that the script puts in place once its socket listens. route() rewrites the
 * table, which the handler reads anew for each request. The handler appends each request as a line
 * of JSON, and requests() parses those lines back. make_test_ca must have run with leaf set
 * beforehand, because the server loads the leaf certificate and key it makes.
 */
#pragma once

/* An HTTPS server of the test's own on a free loopback port: python3's
 * http.server in TLS with a certificate from a CA that the test makes with
 * openssl. Each answer is scripted per path; every request is recorded. */

#include "child.hpp"

#include <jansson.h>

#include <utility>

struct HttpRequest {
	std::string method;
	std::string path;
	std::vector<std::pair<std::string, std::string>> headers;
	std::string body;

	/* The first value of the header, compared without case; null when absent. */
	const std::string *header(const std::string &name) const
	{
		// The result points into headers, so the request must outlive it; keep the vector that
		// requests() returned while using it.
		for (auto &h : headers)
			if (strcasecmp(h.first.c_str(), name.c_str()) == 0)
				return &h.second;
		return nullptr;
	}
};

struct HttpAnswer {
	int status = 200;
	std::string body;
	std::vector<std::pair<std::string, std::string>> headers;
};

inline bool run_quiet(const std::vector<std::string> &args, const fs::path &out)
{
	Child child(args, {}, out);
	return child.wait() == 0;
}

/* A self-signed CA named name in dir ("<name>.pem", "<name>.key"), and with
 * leaf, a certificate for 127.0.0.1 and localhost signed by it. */
inline bool make_test_ca(const fs::path &dir, const std::string &name, bool leaf = true)
{
	fs::create_directories(dir);
	fs::path log = dir / (name + ".log");
	std::string ca = (dir / name).string();
	if (!run_quiet({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
			"ec_paramgen_curve:prime256v1", "-nodes", "-keyout", ca + ".key", "-out",
			ca + ".pem", "-days", "2", "-subj", "/CN=" + name},
		       log))
		return false;
	if (!leaf)
		return true;
	std::ofstream(dir / "ext.cnf") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
	std::string s = (dir / (name + "-server")).string();
	// A key with a signing request comes first, then the CA's signature over it; when the request
	// fails, the signing is skipped.
	return run_quiet({"/usr/bin/openssl", "req", "-newkey", "ec", "-pkeyopt",
			  "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", s + ".key", "-out",
			  s + ".csr", "-subj", "/CN=localhost"},
			 log) &&
	       run_quiet({"/usr/bin/openssl", "x509", "-req", "-in", s + ".csr", "-CA", ca + ".pem",
			  "-CAkey", ca + ".key", "-CAcreateserial", "-out", s + ".pem", "-days",
			  "2", "-extfile", (dir / "ext.cnf").string()},
			 log);
}

class HttpsServer
{
	// Binding port 0 lets the system pick a free port, and the rename shows the port file only
	// once the number is whole. HTTP/1.1 keeps connections open, so each answer carries its
	// length. A request is recorded before it is answered, so a client holding its answer can
	// already find the request on record.
	static constexpr const char *script = R"PY(
import http.server, json, os, ssl, sys
folder, cert, key = sys.argv[1:4]

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        record = {"method": self.command, "path": self.path,
                  "headers": [[k, v] for k, v in self.headers.items()],
                  "body": body.decode("latin-1")}
        with open(os.path.join(folder, "requests.jsonl"), "a") as f:
            f.write(json.dumps(record) + "\n")
        with open(os.path.join(folder, "routes.json")) as f:
            routes = json.load(f)
        route = routes.get(self.path, {"status": 404, "body": "", "headers": []})
        out = route["body"].encode("utf-8")
        self.send_response(route["status"])
        for name, value in route["headers"]:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        if route["status"] != 304:
            self.wfile.write(out)

    do_GET = do_POST = do_PUT = do_DELETE = answer

    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
server.serve_forever()
)PY";

	fs::path dir;
	std::unique_ptr<Child> child;
	std::map<std::string, HttpAnswer> routes;

      public:
	int port = -1;

	/* Serves with the certificate of the CA named ca in caDir (made by
	 * make_test_ca). */
	HttpsServer(const fs::path &dir_, const fs::path &caDir, const std::string &ca = "ca")
	    : dir(dir_)
	{
		fs::create_directories(dir);
		std::ofstream(dir / "server.py") << script;
		// The handler opens the table for every request, so it must exist before the child starts;
		// while empty, each path gives 404.
		write_routes();
		std::string cert = (caDir / (ca + "-server")).string();
		child = std::make_unique<Child>(
		    std::vector<std::string>{"/usr/bin/python3", (dir / "server.py").string(),
					     dir.string(), cert + ".pem", cert + ".key"},
		    std::map<std::string, std::string>{}, dir / "server.log");
		if (wait_for_file(dir / "port"))
			port = std::stoi(read_file(dir / "port"));
	}

	std::string url(const std::string &path) const
	{
		return "https://127.0.0.1:" + std::to_string(port) + path;
	}

	void route(const std::string &path, HttpAnswer answer)
	{
		// The key must match the request target whole, with its query string if it has one. A
		// second call for a path replaces its answer.
		routes[path] = std::move(answer);
		write_routes();
	}

	std::vector<HttpRequest> requests() const
	{
		std::vector<HttpRequest> out;
		// Before the first request there is no file; the stream then fails at once and the result
		// is empty.
		std::ifstream in(dir / "requests.jsonl");
		for (std::string line; std::getline(in, line);) {
			json_t *root = json_loads(line.c_str(), 0, nullptr);
			// A line that does not parse, such as one read while it is still being appended, is
			// passed over.
			if (!root)
				continue;
			HttpRequest r;
			r.method = json_string_value(json_object_get(root, "method"));
			r.path = json_string_value(json_object_get(root, "path"));
			// The script turns each body byte into one character, so a byte above 0x7F comes back
			// as two bytes of UTF-8: 0xE9 becomes C3 A9.
			r.body = json_string_value(json_object_get(root, "body"));
			size_t i;
			json_t *pair;
			json_array_foreach(json_object_get(root, "headers"), i, pair)
			    r.headers.emplace_back(json_string_value(json_array_get(pair, 0)),
						   json_string_value(json_array_get(pair, 1)));
			json_decref(root);
			out.push_back(std::move(r));
		}
		return out;
	}

	void clear_requests() const { fs::remove(dir / "requests.jsonl"); }

      private:
	/* Written whole and renamed, so a request never reads half a file. */
	void write_routes()
	{
		json_t *root = json_object();
		for (auto &[path, answer] : routes) {
			json_t *headers = json_array();
			for (auto &h : answer.headers)
				json_array_append_new(
				    headers, json_pack("[ss]", h.first.c_str(), h.second.c_str()));
			// The body goes in with its length and must be valid UTF-8. The "o" format and the
			// _new calls take over the references passed to them, so releasing root frees the
			// whole tree.
			json_object_set_new(root, path.c_str(),
					    json_pack("{si s:s% s:o}", "status", answer.status,
						      "body", answer.body.data(),
						      answer.body.size(), "headers", headers));
		}
		fs::path tmp = dir / "routes.tmp";
		json_dump_file(root, tmp.c_str(), 0);
		json_decref(root);
		fs::rename(tmp, dir / "routes.json");
	}
};
