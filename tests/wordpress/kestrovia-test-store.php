<?php
/*
 * Plugin Name: Kestrovia test store
 * Description: The two agent endpoints of a shop's print plugin, for the agent's tests: a
 * bearer check through the request's Authorization header, WP_Error refusals, and a job
 * queue that hands unacknowledged jobs out again. Test-only routes under kestrovia-test/v1
 * load jobs and read what the store recorded; they need the X-KV-Test-Key header.
 *
 * KV_REST_LOGGED_IN_ONLY, set by an Apache virtual host, makes it act like a security plugin
 * that limits the REST API to logged-in users; KV_MEMBERS_ONLY like a members-only plugin
 * (visitors go to wp-login.php); KV_CACHE_COMMENT like a caching plugin that signs every
 * answer; KV_HTML_ACK like a cache answering the ack with a page (nothing is recorded);
 * KV_MISSING_TOKEN_CODE like a plugin that names a missing token with its own code;
 * KV_SLOW_POLL=<seconds> like a slow host: the poll hands its jobs out, then takes that long.
 */

function kvts_env($name) {
	foreach (array($name, 'REDIRECT_' . $name) as $key) {
		if (isset($_SERVER[$key])) {
			return $_SERVER[$key];
		}
	}
	return '';
}

if (kvts_env('KV_CACHE_COMMENT') !== '') {
	register_shutdown_function(function () {
		echo "\n<!-- Page cached by the tests' cache plugin -->\n";
	});
}

// A members-only plugin: every visitor who is not logged in is sent to the login page.
add_action('init', function () {
	if (kvts_env('KV_MEMBERS_ONLY') === '' || is_user_logged_in()) {
		return;
	}
	$uri = (string) ($_SERVER['REQUEST_URI'] ?? '/');
	if (strpos($uri, 'wp-login.php') !== false || strpos($uri, '/kestrovia-test/') !== false) {
		return;
	}
	wp_redirect(wp_login_url($uri));
	exit;
});

// What a security plugin that closes the REST API to visitors does.
add_filter('rest_authentication_errors', function ($result) {
	if (kvts_env('KV_REST_LOGGED_IN_ONLY') === '' || !empty($result) || is_user_logged_in()) {
		return $result;
	}
	if (strpos((string) ($_GET['rest_route'] ?? ''), '/kestrovia-test/') === 0) {
		return $result;  // the tests' own routes stay reachable
	}
	return new WP_Error('rest_not_logged_in', 'You are not currently logged in.', array('status' => 401));
});

// One request at a time changes the state: polls and acks arrive together, and a
// read-modify-write of the option would otherwise lose one of them. The lock is MariaDB's,
// held until kvts_save or the end of the request; the option is read afresh under it.
function kvts_state() {
	global $wpdb;
	$wpdb->get_var("SELECT GET_LOCK('kestrovia_test_store', 10)");
	wp_cache_delete('kvts_state', 'options');
	wp_cache_delete('alloptions', 'options');
	wp_cache_delete('notoptions', 'options');
	$s = get_option('kvts_state');
	return is_array($s) ? $s : array('token' => '', 'interval' => 2, 'jobs' => array(), 'acks' => array(), 'deliveries' => array(), 'polls' => 0);
}

function kvts_save($s) {
	global $wpdb;
	update_option('kvts_state', $s, false);
	$wpdb->get_var("SELECT RELEASE_LOCK('kestrovia_test_store')");
}

function kvts_check_token(WP_REST_Request $request) {
	$auth = $request->get_header('authorization');
	if (!$auth) {
		if (kvts_env('KV_MISSING_TOKEN_CODE') !== '') {
			return new WP_Error('kestrovia_missing_token', 'The printer token is missing.', array('status' => 401));
		}
		return false;  // WordPress answers 401 rest_forbidden
	}
	$s = kvts_state();
	if (!preg_match('/^Bearer\s+(\S+)$/i', $auth, $m) || $s['token'] === '' || !hash_equals($s['token'], $m[1])) {
		return new WP_Error('kestrovia_unauthorized', 'Invalid or revoked printer token.', array('status' => 401));
	}
	return true;
}

function kvts_check_test_key(WP_REST_Request $request) {
	return hash_equals((string) get_option('kvts_test_key'), (string) $request->get_header('x_kv_test_key'));
}

function kvts_poll(WP_REST_Request $request) {
	$s = kvts_state();
	$s['polls']++;
	$max = (int) ($request->get_param('max_jobs') ?: 5);
	$out = array();
	foreach ($s['jobs'] as $job) {
		$token = (string) $job['job_token'];
		if (isset($s['done'][$token])) {
			continue;
		}
		$out[] = $job;
		$s['deliveries'][$token] = ($s['deliveries'][$token] ?? 0) + 1;
		if (count($out) >= $max) {
			break;
		}
	}
	kvts_save($s);
	$delay = (int) kvts_env('KV_SLOW_POLL');
	if ($delay > 0) {
		sleep($delay);  // the jobs count as handed out already
	}
	return new WP_REST_Response(array(
		'printer_id'           => $s['printer_id'] ?? 3,
		'printer_name'         => 'WordPress Test Printer',
		'polling_interval_sec' => $s['interval'],
		'jobs'                 => $out,
		'server_time_utc'      => gmdate('Y-m-d\TH:i:s\Z'),
	));
}

function kvts_ack(WP_REST_Request $request) {
	if (kvts_env('KV_HTML_ACK') !== '') {
		// A page cache answering in the plugin's place: 200, a page, and nothing recorded.
		header('Content-Type: text/html; charset=UTF-8');
		echo "<!DOCTYPE html>\n<html><head><title>Kestrovia Test Shop &#8211; Just another site</title></head><body><p>Welcome</p></body></html>";
		exit;
	}
	$s = kvts_state();
	$token = (string) $request->get_param('job_token');
	$known = false;
	foreach ($s['jobs'] as $job) {
		$known = $known || (string) $job['job_token'] === $token;
	}
	if (!$known) {
		return new WP_Error('kestrovia_unknown_job', 'No such job.', array('status' => 404));
	}
	$s['acks'][] = array(
		'job_token' => $token,
		'success'   => (bool) $request->get_param('success'),
		'error'     => (string) $request->get_param('error'),
	);
	$s['done'][$token] = true;  // printed or failed: not handed out again
	kvts_save($s);
	return new WP_REST_Response(array('ok' => true));
}

add_action('rest_api_init', function () {
	register_rest_route('kestrovia-pro/v1', '/device/agent/poll', array(
		'methods'             => 'POST',
		'callback'            => 'kvts_poll',
		'permission_callback' => 'kvts_check_token',
	));
	register_rest_route('kestrovia-pro/v1', '/device/agent/ack', array(
		'methods'             => 'POST',
		'callback'            => 'kvts_ack',
		'permission_callback' => 'kvts_check_token',
	));
	// Test-only: load a fresh queue (the jobs as PHP decodes them: {} becomes []).
	register_rest_route('kestrovia-test/v1', '/reset', array(
		'methods'             => 'POST',
		'permission_callback' => 'kvts_check_test_key',
		'callback'            => function (WP_REST_Request $request) {
			$in = json_decode($request->get_body(), true);
			kvts_save(array(
				'token'      => (string) $in['token'],
				'interval'   => $in['interval'] ?? 2,
				'jobs'       => $in['jobs'] ?? array(),
				'acks'       => array(),
				'deliveries' => array(),
				'done'       => array(),
				'polls'      => 0,
			));
			return new WP_REST_Response(array('ok' => true));
		},
	));
	register_rest_route('kestrovia-test/v1', '/state', array(
		'methods'             => 'GET',
		'permission_callback' => 'kvts_check_test_key',
		'callback'            => function () {
			$s = kvts_state();
			$pending = array();
			foreach ($s['jobs'] as $job) {
				if (!isset($s['done'][(string) $job['job_token']])) {
					$pending[] = (string) $job['job_token'];
				}
			}
			return new WP_REST_Response(array(
				'acks'       => $s['acks'],
				'deliveries' => (object) $s['deliveries'],
				'polls'      => $s['polls'],
				'pending'    => $pending,
			));
		},
	));
});
