"""A real WordPress on loopback for the agent's tests, from Debian's packages.

MariaDB (its own datadir and socket, no network), PHP-FPM and Apache (mod_php and FPM
virtual hosts on 127.0.0.1 ports) run from configuration files written into a private
directory; nothing under /etc is read for their set-up or changed. The WordPress files and
the installed database are kept in a cache directory, so that only the first run installs;
every run starts the three servers afresh and stops them by their process ids.

Each virtual host is one way a shop's site is set up (see SITES).
"""
import base64
import hashlib
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "process"))
from agent_process import wait_for  # noqa: E402
from timing import scaled  # noqa: E402
WP_SOURCE = "/usr/share/wordpress"
PHP_VERSION = "8.2"
APACHE = "/usr/sbin/apache2"
APACHE_MODULES = "/usr/lib/apache2/modules"
MARIADBD = "/usr/sbin/mariadbd"
INSTALL_DB = "/usr/bin/mariadb-install-db"
MARIADB = "/usr/bin/mariadb"
PHP_FPM = f"/usr/sbin/php-fpm{PHP_VERSION}"
PHP_CLI = "/usr/bin/php"
MOD_PHP = f"{APACHE_MODULES}/libphp{PHP_VERSION}.so"
PACKAGES = ["wordpress", "mariadb-server", "apache2", "libapache2-mod-php", "php-fpm",
            "php-mysql", "php-cli"]
PROGRAMS = [APACHE, MARIADBD, INSTALL_DB, MARIADB, PHP_FPM, PHP_CLI, MOD_PHP,
            os.path.join(WP_SOURCE, "wp-settings.php")]

TEST_KEY = "kv-wordpress-test-key"
DB_PASSWORD = "wp-test-only"
CACHE_VERSION = "2"

# WordPress's own rules (its .htaccess since 5.6) and Debian's stock ones without the
# Authorization line (/etc/wordpress/htaccess).
WP_RULES = r"""
    RewriteEngine On
    RewriteRule .* - [E=HTTP_AUTHORIZATION:%{HTTP:Authorization}]
    RewriteBase /
    RewriteRule ^index\.php$ - [L]
    RewriteCond %{REQUEST_FILENAME} !-f
    RewriteCond %{REQUEST_FILENAME} !-d
    RewriteRule . /index.php [L]"""
STOCK_RULES = "\n".join(l for l in WP_RULES.splitlines() if "HTTP_AUTHORIZATION" not in l)

# name: (PHP through "mod_php" or "fpm", rewrite rules, extra directives)
SITES = {
    "modphp": ("mod_php", WP_RULES, ""),
    "modphp_stock": ("mod_php", STOCK_RULES, ""),
    "fpm_stock": ("fpm", STOCK_RULES, ""),
    "fpm_rule": ("fpm", WP_RULES, ""),
    "fpm_cgipassauth": ("fpm", STOCK_RULES, "CGIPassAuth On"),
    # Plain permalinks: without rules Apache itself answers 404 for /wp-json/; with them
    # WordPress answers its own 404 page.
    "plain_norules": ("mod_php", "", "SetEnv KV_PERMALINKS plain\n    CGIPassAuth On"),
    "plain_rules": ("mod_php", WP_RULES, "SetEnv KV_PERMALINKS plain"),
    "warning": ("mod_php", WP_RULES, "SetEnv KV_PHP_WARNING 1"),
    "logged_in_only": ("mod_php", WP_RULES, "SetEnv KV_REST_LOGGED_IN_ONLY 1"),
    "cache_comment": ("mod_php", WP_RULES, "SetEnv KV_CACHE_COMMENT 1"),
    # mod_deflate packing every answer, asked or not.
    "force_gzip": ("mod_php", WP_RULES, "SetOutputFilter DEFLATE\n    SetEnv force-gzip 1"),
    # A host that needs 17 s for every poll: past the agent's 15 s for the first byte.
    "slow_host": ("mod_php", WP_RULES, "SetEnv KV_SLOW_POLL 17"),
    "html_ack": ("mod_php", WP_RULES, "SetEnv KV_HTML_ACK 1"),
    "members_only": ("mod_php", WP_RULES, "SetEnv KV_MEMBERS_ONLY 1"),
    "fpm_missing_token": ("fpm", STOCK_RULES, "SetEnv KV_MISSING_TOKEN_CODE 1"),
    # The host's firewall in front of the agent's routes.
    "firewall": ("mod_php", WP_RULES, '<If "%{{REQUEST_URI}} =~ m#/kestrovia-pro/#">\n'
                 "      Require all denied\n    </If>\n    <Else>\n      Require all granted\n"
                 "    </Else>"),
    # A staging site behind the web server's password prompt.
    "password_protected": ("mod_php", WP_RULES, 'AuthType Basic\n    AuthName "Staging"\n'
                           "    AuthUserFile {run}/htpasswd\n    Require valid-user"),
}


def missing_programs():
    return [p for p in PROGRAMS if not os.path.exists(p)]


def free_ports(n):
    """n different loopback ports nobody listens on (all held open while they are chosen)."""
    socks = []
    try:
        for _ in range(n):
            s = socket.socket()
            socks.append(s)
            s.bind(("127.0.0.1", 0))
        return [s.getsockname()[1] for s in socks]
    finally:
        for s in socks:
            s.close()


def run(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True,
                       timeout=scaled(kw.pop("timeout", 120)), **kw)
    if r.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed ({r.returncode}):\n{r.stdout}\n{r.stderr}")
    return r.stdout


def package_version(name):
    r = subprocess.run(["dpkg-query", "-W", "-f=${Version}", name], capture_output=True,
                       text=True)
    return r.stdout.strip()


IS_ROOT = os.geteuid() == 0


class Stack:
    """The three servers. start() sets up the cache when needed; stop() ends what it started."""

    def __init__(self, cache_dir):
        self.cache = cache_dir
        self.wp = os.path.join(cache_dir, "wordpress")
        self.datadir = os.path.join(cache_dir, "mysql")
        self.run_dir = None
        self.procs = []  # (name, Popen), in start order
        self.ports = {}
        self.setup_seconds = 0.0
        self.start_seconds = 0.0

    # --- paths -------------------------------------------------------------------------
    def path(self, name):
        return os.path.join(self.run_dir, name)

    @property
    def socket(self):
        return self.path("mysqld.sock")

    def url(self, site):
        return f"http://127.0.0.1:{self.ports[site]}"

    # --- set-up, cached --------------------------------------------------------------------
    def stamp(self):
        return json.dumps({"v": CACHE_VERSION, "wordpress": package_version("wordpress"),
                           "mariadb": package_version("mariadb-server")})

    def cache_ready(self):
        try:
            with open(os.path.join(self.cache, "stamp")) as f:
                return f.read() == self.stamp()
        except FileNotFoundError:
            return False

    def prepare_files(self):
        """WordPress's files (a copy: WordPress finds its configuration beside its own files)."""
        shutil.rmtree(self.cache, ignore_errors=True)
        os.makedirs(self.cache)
        shutil.copytree(WP_SOURCE, self.wp, symlinks=False)
        os.remove(os.path.join(self.wp, "wp-config.php"))  # Debian's reads /etc/wordpress
        content = os.path.join(self.wp, "wp-content")
        if os.path.islink(content):
            os.remove(content)
        for sub in ("themes", "plugins", "uploads", "mu-plugins"):
            os.makedirs(os.path.join(content, sub), exist_ok=True)

    def install_wordpress(self):
        os.makedirs(self.datadir)
        args = [INSTALL_DB, "--no-defaults", f"--datadir={self.datadir}", "--skip-test-db",
                "--auth-root-authentication-method=socket"]
        if IS_ROOT:
            args.append("--user=root")
        run(args, timeout=300)
        self.start_mariadb()
        sql = ("CREATE DATABASE wordpress; "
               f"CREATE USER 'wp'@'localhost' IDENTIFIED BY '{DB_PASSWORD}'; "
               "GRANT ALL ON wordpress.* TO 'wp'@'localhost';")
        run([MARIADB, "--no-defaults", "-S", self.socket, "-u", "root", "-e", sql])
        script = os.path.join(self.run_dir, "install.php")
        with open(script, "w") as f:
            f.write("""<?php
$_SERVER['HTTP_HOST'] = '127.0.0.1';
if ($argv[1] === 'plain') $_SERVER['KV_PERMALINKS'] = 'plain';
define('WP_INSTALLING', true);
require getenv('KV_WP') . '/wp-load.php';
require_once ABSPATH . 'wp-admin/includes/upgrade.php';
$r = wp_install('Kestrovia Test Shop', 'admin', 'admin@example.invalid', false, '',
                wp_generate_password(24));
if ($argv[1] !== 'plain') {
    $GLOBALS['wp_rewrite']->set_permalink_structure('/%postname%/');
    $GLOBALS['wp_rewrite']->flush_rules(false);
}
update_option('kvts_test_key', getenv('KV_TEST_KEY'));
echo "installed\\n";
""")
        for kind in ("pretty", "plain"):
            out = run([PHP_CLI, script, kind], env=self.php_env(), timeout=300)
            if "installed" not in out:
                raise RuntimeError("wp_install said: " + out)

    # --- servers ---------------------------------------------------------------------------
    def php_env(self):
        env = dict(os.environ)
        env.update({"KV_WP": self.wp, "KV_TEST_KEY": TEST_KEY, "KV_WP_DB_SOCKET": self.socket})
        return env

    def write_wp_config(self):
        with open(os.path.join(self.wp, "wp-config.php"), "w") as f:
            f.write(f"""<?php
// Written by the agent's WordPress tests for their private database.
if (isset($_SERVER['KV_PHP_WARNING']) || isset($_SERVER['REDIRECT_KV_PHP_WARNING'])) {{
    // A host with display_errors on and a broken line in this file.
    ini_set('display_errors', '1');
    echo $kv_undefined_setting;
}}
define('DB_NAME', 'wordpress');
define('DB_USER', 'wp');
define('DB_PASSWORD', '{DB_PASSWORD}');
define('DB_HOST', 'localhost:{self.socket}');
define('DB_CHARSET', 'utf8mb4');
define('DB_COLLATE', '');
// The plain-permalinks site is a second WordPress in the same database.
$table_prefix = (($_SERVER['KV_PERMALINKS'] ?? $_SERVER['REDIRECT_KV_PERMALINKS'] ?? '') === 'plain') ? 'plain_' : 'wp_';
$kv_host = $_SERVER['HTTP_HOST'] ?? '127.0.0.1';
define('WP_HOME', 'http://' . $kv_host);
define('WP_SITEURL', 'http://' . $kv_host);
define('AUTOMATIC_UPDATER_DISABLED', true);
define('DISABLE_WP_CRON', true);
define('WP_HTTP_BLOCK_EXTERNAL', true);
define('AUTH_KEY', 'kv-test'); define('SECURE_AUTH_KEY', 'kv-test');
define('LOGGED_IN_KEY', 'kv-test'); define('NONCE_KEY', 'kv-test');
define('AUTH_SALT', 'kv-test'); define('SECURE_AUTH_SALT', 'kv-test');
define('LOGGED_IN_SALT', 'kv-test'); define('NONCE_SALT', 'kv-test');
if (!defined('ABSPATH')) define('ABSPATH', __DIR__ . '/');
require_once ABSPATH . 'wp-settings.php';
""")
        shutil.copy(os.path.join(HERE, "kestrovia-test-store.php"),
                    os.path.join(self.wp, "wp-content", "mu-plugins"))

    def spawn(self, name, args):
        log = open(self.path(name + ".out"), "wb")
        # A session of its own: Apache's parent signals its whole process group on the way out.
        proc = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, env=self.php_env(),
                                start_new_session=True)
        log.close()
        self.procs.append((name, proc))
        with open(os.path.join(self.cache, "running"), "a") as f:
            f.write(f"{proc.pid} {self.run_dir}\n")
        return proc

    def output(self, name):
        try:
            with open(self.path(name + ".out"), errors="replace") as f:
                return f.read()[-4000:]
        except FileNotFoundError:
            return ""

    def alive(self, proc, name):
        if proc.poll() is not None:
            raise RuntimeError(f"{name} exited ({proc.returncode}):\n" + self.output(name))
        return True

    def start_mariadb(self):
        args = [MARIADBD, "--no-defaults", f"--datadir={self.datadir}", f"--socket={self.socket}",
                "--skip-networking", f"--pid-file={self.path('mysqld.pid')}",
                "--innodb-buffer-pool-size=32M", "--innodb-log-file-size=8M", "--skip-log-bin",
                "--skip-name-resolve"]
        if IS_ROOT:
            args.append("--user=root")
        proc = self.spawn("mariadbd", args)

        def up():
            self.alive(proc, "mariadbd")
            return os.path.exists(self.socket) and subprocess.run(
                [MARIADB, "--no-defaults", "-S", self.socket, "-u", "root", "-e", "SELECT 1"],
                capture_output=True).returncode == 0
        if not wait_for(up, 60, 0.1):
            raise RuntimeError("mariadbd did not come up:\n" + self.output("mariadbd"))

    def start_fpm(self):
        conf = self.path("php-fpm.conf")
        user = "user = nobody\ngroup = nogroup\n" if IS_ROOT else ""
        with open(conf, "w") as f:
            f.write(f"""[global]
pid = {self.path('php-fpm.pid')}
error_log = {self.path('php-fpm.log')}
daemonize = no
[kv]
{user}listen = {self.path('php-fpm.sock')}
listen.mode = 0666
pm = static
pm.max_children = 4
clear_env = no
php_admin_value[error_log] = {self.path('php-errors.log')}
""")
        proc = self.spawn("php-fpm", [PHP_FPM, "--nodaemonize", "-y", conf])
        if not wait_for(lambda: self.alive(proc, "php-fpm") and
                        os.path.exists(self.path("php-fpm.sock")), 30):
            raise RuntimeError("php-fpm did not come up:\n" + self.output("php-fpm"))

    def apache_conf(self):
        user = "User nobody\nGroup nogroup\n" if IS_ROOT else ""
        mods = ["mpm_prefork", "authz_core", "dir", "mime", "rewrite", "env", "setenvif",
                "proxy", "proxy_fcgi", "auth_basic", "authn_core", "authn_file", "authz_user",
                "filter", "deflate"]
        lines = [f"LoadModule {m}_module {APACHE_MODULES}/mod_{m}.so" for m in mods]
        lines.append(f"LoadModule php_module {MOD_PHP}")
        lines += [
            f"ServerRoot {self.run_dir}", "ServerName 127.0.0.1", user,
            f"PidFile {self.path('apache2.pid')}", f"DefaultRuntimeDir {self.run_dir}",
            f"ErrorLog {self.path('apache-error.log')}", "LogLevel warn",
            'LogFormat "%p %h %t \\"%r\\" %>s %b" common',
            f"CustomLog {self.path('apache-access.log')} common",
            "TypesConfig /etc/mime.types", "DirectoryIndex index.php index.html",
            "StartServers 2", "MinSpareServers 2", "MaxSpareServers 4", "MaxRequestWorkers 12",
            '<FilesMatch ".+\\.php$">', "  SetHandler application/x-httpd-php", "</FilesMatch>",
            "<Directory />", "  AllowOverride None", "  Require all denied", "</Directory>",
        ]
        for name, (php, rules, extra) in SITES.items():
            lines.append(f"Listen 127.0.0.1:{self.ports[name]}")
        for name, (php, rules, extra) in SITES.items():
            lines += [f"<VirtualHost 127.0.0.1:{self.ports[name]}>",
                      f"  DocumentRoot {self.wp}",
                      f"  <Directory {self.wp}>", "    AllowOverride None",
                      "" if "Require " in extra else "    Require all granted",
                      "    " + extra.format(run=self.run_dir), rules, "  </Directory>"]
            if php == "fpm":
                lines += ['  <FilesMatch ".+\\.php$">',
                          f'    SetHandler "proxy:unix:{self.path("php-fpm.sock")}|fcgi://localhost"',
                          "  </FilesMatch>"]
            lines.append("</VirtualHost>")
        return "\n".join(lines) + "\n"

    def start_apache(self):
        self.ports = dict(zip(SITES, free_ports(len(SITES))))
        with open(self.path("htpasswd"), "w") as f:
            digest = base64.b64encode(hashlib.sha1(b"staging-password").digest()).decode()
            f.write(f"shop:{{SHA}}{digest}\n")
        conf = self.path("apache2.conf")
        with open(conf, "w") as f:
            f.write(self.apache_conf())
        proc = self.spawn("apache2", [APACHE, "-f", conf, "-DFOREGROUND"])

        def up():
            self.alive(proc, "apache2")
            try:
                with socket.create_connection(("127.0.0.1", self.ports["modphp"]), timeout=1):
                    return True
            except OSError:
                return False
        if not wait_for(up, 30):
            raise RuntimeError("apache2 did not come up:\n" + self.output("apache2") +
                               self.apache_errors())

    def apache_errors(self):
        try:
            with open(self.path("apache-error.log"), errors="replace") as f:
                return f.read()[-4000:]
        except FileNotFoundError:
            return ""

    def stop_leftovers(self):
        """Servers of an earlier run that was killed before it could stop them (each runs in a
        session of its own, so they outlive it). Only processes started from that run's
        directory are ended."""
        try:
            with open(os.path.join(self.cache, "running")) as f:
                entries = [line.split(" ", 1) for line in f.read().splitlines() if " " in line]
        except FileNotFoundError:
            return
        for pid, run_dir in entries:
            try:
                with open(f"/proc/{int(pid)}/cmdline", "rb") as f:
                    cmdline = f.read().decode(errors="replace")
            except (OSError, ValueError):
                continue
            if run_dir in cmdline or os.path.join(self.cache, "mysql") in cmdline:
                try:
                    os.kill(int(pid), 15)
                except OSError:
                    pass
        for pid, _ in entries:
            wait_for(lambda: not os.path.exists(f"/proc/{int(pid)}"), 20)
        os.remove(os.path.join(self.cache, "running"))

    def start(self):
        if os.path.isdir(self.cache):
            self.stop_leftovers()
        self.run_dir = tempfile.mkdtemp(prefix="kv-wp-")
        os.chmod(self.run_dir, 0o755)
        t0 = time.monotonic()
        try:
            if not self.cache_ready():
                self.prepare_files()
                self.write_wp_config()
                self.install_wordpress()
                with open(os.path.join(self.cache, "stamp"), "w") as f:
                    f.write(self.stamp())
                self.setup_seconds = time.monotonic() - t0
            else:
                self.write_wp_config()
                self.start_mariadb()
            self.start_fpm()
            self.start_apache()
        except BaseException:
            self.stop()
            raise
        self.start_seconds = time.monotonic() - t0

    def stop(self):
        for name, proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=scaled(30))
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(timeout=scaled(10))
        self.procs = []
        try:
            os.remove(os.path.join(self.cache, "running"))
        except FileNotFoundError:
            pass
        if self.run_dir:
            shutil.rmtree(self.run_dir, ignore_errors=True)
            self.run_dir = None

    # --- the test plugin's own routes ----------------------------------------------------
    def admin(self, site, route, body=None):
        # The sites share two WordPress installs (pretty and plain); the test routes are asked
        # through a site where nothing stands in their way.
        via = "plain_norules" if SITES[site][2].find("KV_PERMALINKS") >= 0 else "modphp"
        url = self.url(via) + "/?rest_route=/kestrovia-test/v1/" + route
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(url, data=data, method="GET" if body is None else "POST")
        req.add_header("X-KV-Test-Key", TEST_KEY)
        if body is not None:
            req.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(req, timeout=scaled(20)) as r:
                return json.loads(r.read())
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{route}: HTTP {e.code}: {e.read()[:2000]!r}") from None

    def reset(self, site, token, jobs, interval=2):
        self.admin(site, "reset", {"token": token, "jobs": jobs, "interval": interval})

    def state(self, site):
        return self.admin(site, "state")
