'use strict';
// The back end's URL parser held against node's own URL, another implementation of the
// same URL rules: tricky inputs of every part (hosts, ports, paths, the encode sets, white
// space, schemes, query pairs) must come out alike, part by part. The parser's view comes
// from the helper build/tests/url_parts.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { isDeepStrictEqual } = require('node:util');

const BUILD = process.env.CORVANE_BUILD || path.join(__dirname, '..', '..', 'build');

function ours(inputs) {
  const out = execFileSync(path.join(BUILD, 'tests', 'url_parts'), { input: JSON.stringify(inputs), maxBuffer: 1 << 30 });
  return JSON.parse(out.toString('utf8'));
}

function theirs(input) {
  let u;
  try {
    u = new URL(input);
  } catch {
    return null;
  }
  return {
    href: u.href, protocol: u.protocol, username: u.username, password: u.password,
    hostname: u.hostname, port: u.port, host: u.host, pathname: u.pathname,
    search: u.search, hash: u.hash, pairs: [...u.searchParams],
  };
}

// Every input whose parts differ, with both sides, so one run shows them all; `known`
// passes the differences node is known for.
function compare(inputs, known = () => false) {
  const got = ours(inputs);
  assert.equal(got.length, inputs.length);
  const differ = [];
  inputs.forEach((input, k) => {
    const [parsed, http] = got[k];
    const want = theirs(input);
    // The HTTP client's form of an http(s) address is the serialised URL itself.
    const httpWant = want && (want.protocol === 'http:' || want.protocol === 'https:') ? want.href : null;
    if ((!isDeepStrictEqual(parsed, want) || http !== httpWant) && !known(parsed, want)) {
      differ.push({ input, ours: [parsed, http], node: [want, httpWant] });
    }
  });
  assert.deepEqual(differ, []);
}

test('hosts: case, IDNA, IPv4 forms, IPv6 forms', () => {
  compare([
    'https://Example.COM', 'http://EXAMPLE.com./x', 'http://example..com/', 'http://exa_mple.com/',
    'http://-example-.com/', 'https://bücher.de/ü', 'http://BÜCHER.de/', 'http://xn--bcher-kva.de/',
    'http://faß.de/', 'http://ΑΒΓ.gr/', 'http://日本。jp/', 'http://ｅｘａｍｐｌｅ．ｃｏｍ/',
    'http://a\u00ADb.com/', 'http://xn--/', 'http://xn--a.com/', 'http://a.xn--zz/', 'http://☃.net/',
    'http://ex%41mple.com/', 'http://%zz.com/', 'http://ex%2Fa.com/', 'http://exa mple.com/',
    'http://a<b/', 'http://a^b/', 'http://a|b/', 'http://a%00b/', 'http://a%7Fb/', 'http://a*b/',
    'http://192.168.0.1:8080/', 'http://3232235521/', 'http://0x7f.1/', 'http://0177.0.0.1/',
    'http://127.1/', 'http://127.0.0.1./', 'http://1.2.3.08/', 'http://1.2.3.0x/', 'http://0x/',
    'http://256.0.0.1/', 'http://1.2.3.256/', 'http://4294967295/', 'http://4294967296/',
    'http://1.2.3.4.5/', 'http://1.2.3.4.5.com/', 'http://0x100000000/', 'http://09/', 'http://08.1/',
    'http://[::1]:11434/api/tags', 'http://[0:0::1]/', 'http://[2001:DB8::1]/',
    'http://[2001:db8:0:0:1:0:0:1]/', 'http://[1:0:0:2:0:0:0:3]/', 'http://[::ffff:127.0.0.1]/',
    'http://[::127.0.0.1]/', 'http://[1:2:3:4:5:6:7:8]/', 'http://[1:2:3:4:5:6:7:8:9]/',
    'http://[1::2::3]/', 'http://[::1.2.3]/', 'http://[::1.2.3.4.5]/', 'http://[::01.2.3.4]/',
    'http://[:1]/', 'http://[1:]/', 'http://[::]/', 'http://[::1/', 'http://::1/',
    'foo://[::1]/', 'foo://Ex%41mple.com/', 'foo://a b/', 'foo://a<b/',
  ]);
});

test('userinfo and ports', () => {
  compare([
    'http://user:pass@example.com/', 'http://user@example.com/', 'http://@example.com/',
    'http://:@example.com/', 'http://:pw@example.com/', 'http://a:b@c:d@example.com/',
    'http://us er:p<a>ss@example.com/', 'http://a;b=c@example.com/', 'http://ü:ß@example.com/',
    'http://user@/', 'http://user:pass@:8080/', 'https://example.com:443/x', 'http://example.com:80/x',
    'https://example.com:80/x', 'ws://example.com:80/', 'wss://example.com:443/', 'ftp://example.com:21/',
    'http://example.com:8080', 'http://example.com:/x', 'http://example.com:0/', 'http://example.com:065535/',
    'http://example.com:65535/', 'http://example.com:65536/', 'http://example.com:8a/', 'http://example.com:-1/',
    'foo://example.com:80/', 'foo://u:p@h:1/',
  ]);
});

test('paths: dot segments, separators, the path encode set', () => {
  compare([
    'http://example.com:80/a/./b/../c', 'http://example.com/a/%2e/b/%2E%2E/c', 'http://example.com/../a',
    'http://example.com/a/..', 'http://example.com/a/.', 'http://example.com/a/.%2E', 'http://example.com//a//b/',
    'http://example.com/a/b/../../..', 'http://example.com/..a/.b/c.', 'http://127.0.0.1:11434//api/chat',
    'https://a\\b\\c', 'http://example.com\\a\\..\\b', 'foo://h/a\\b', 'foo://h/a/../b', 'foo://h',
    'http://example.com/a b', 'http://example.com/"q"', 'http://example.com/<>', 'http://example.com/{x}',
    'http://example.com/a`b', 'http://example.com/a|b', 'http://example.com/é',
    'http://example.com/%zz', 'http://example.com/%', 'http://example.com/%41', "http://example.com/'[]@!$&()*+,;=",
    'http://example.com/\u0001\u007F',
  ]);
});

test('query and fragment encode sets, empty query and fragment', () => {
  compare([
    "https://ex.com/a b?c d#e f", "http://example.com/?a'b", "foo://h/?a'b", 'http://example.com/?"<>#x',
    'http://example.com/?`{}^|\\', 'http://example.com/?é', 'http://example.com/#`"<> {}|é',
    'http://example.com/a?', 'http://example.com/a#', 'http://example.com/a?#', 'http://example.com/a#?b',
    'http://example.com/a??b', 'http://example.com/a##b', 'http://example.com/?q=%22test%22&format=json',
    'http://example.com/?q=caff%C3%A8&hl=it&gl=IT&ceid=IT:it', 'http://example.com/get?q=ciao&langpair=it|en',
  ]);
});

test('white space, control characters and schemes', () => {
  compare([
    ' http://example.com/ ', '\u0000\u001Fhttp://example.com/\u0001', 'ht\ttp://exa\nmple.com/a\rb',
    'http://example.com/a\tb?c\nd#e\rf', 'HTTP://Example.COM/Path', 'hTtPs://x/', 'http:example.com/',
    'http:/example.com/', 'http:///example.com/', 'http:\\\\example.com\\a', 'https://', 'http://', 'http:// /',
    '//example.com', '1http://x', 'a+b-c.d://h/', 'a_b://h/', 'not a url', ':', 'http:', 'mailto:A@B',
    'mailto:a b<c>', 'javascript:alert(1)', 'data:text/plain,a b', 'foo://Host/x', 'foo:/a/../b', 'foo:/.//x',
    'foo:opaque path ', 'foo:', 'foo://', 'foo:///x', 'urn:isbn:0451450523', 'file:///etc/passwd',
    'file://localhost/etc', 'file://LOCALHOST/etc', 'file://host/share', 'file:/a/b', 'file:a', 'file://',
    'file:///a/../..', 'file://Ex%41mple.com/x', 'ftp://example.com/', 'ws://h/x?y#z', 'wss://h',
    'http://example.com/\uD800x',
  ]);
});

test('query pairs are read as form data', () => {
  compare([
    'https://news.example/x?a=1&url=https%3A%2F%2Fansa.it%2Fa+b&&u=%ZZ&v',
    'https://news.example/rss/articles/x?url=https://www.ansa.it/a.html&u=y',
    'https://news.example/?u=+&url=%20&u=https%3A%2F%2Fb.it',
    'http://h/?a=b=c&=d&e=&f', 'http://h/?%41=%42+%2B', 'http://h/?a=%E2%82', 'http://h/?a=%C3%A8%FF',
    'http://h/?é=è', 'http://h/?a=1;b=2', 'http://h/?&&&', 'http://h/?a#b=c',
  ]);
});

// The current URL rules added "^" to the path encode set; node 20 still follows the
// earlier ones. The HTTP client's addresses keep the current rule.
test('a "^" in a path is encoded, elsewhere as before', () => {
  const inputs = ['http://example.com/a^b', 'foo://h/a^b', 'http://example.com/?a^b#c^d'];
  const got = ours(inputs).map(([parsed, http]) => [parsed && parsed.href, http]);
  assert.deepEqual(got, [
    ['http://example.com/a%5Eb', 'http://example.com/a%5Eb'],
    ['foo://h/a%5Eb', null],
    ['http://example.com/?a^b#c^d', 'http://example.com/?a^b#c^d'],
  ]);
});

// Link-local servers found by mDNS are reached through their interface: the HTTP
// client's form keeps an IPv6 zone that the plain rules (and node) refuse.
test('the HTTP form keeps an IPv6 zone', () => {
  const inputs = ['http://[fe80::1%25eth0]:8080/api/tags', 'http://[FE80:0::1%eth0]/', 'http://[fe80::1%25]/',
    'http://[fe80::1%25a/b]/', 'http://[fe80::1%25abcdefghijklmnop]/', 'http://[fe80::1%]/', 'http://[::1%25lo]'];
  const got = ours(inputs).map(([parsed, http]) => [parsed, http]);
  assert.deepEqual(got, [
    [null, 'http://[fe80::1%25eth0]:8080/api/tags'],
    [null, 'http://[fe80::1%25eth0]/'],
    [null, 'http://[fe80::1%2525]/'],
    [null, null],
    [null, null],
    [null, null],
    [null, 'http://[::1%25lo]/'],
  ]);
  assert.equal(theirs(inputs[0]), null);
});

// Userinfo or a port without a host is refused whatever the scheme, as the URL rules say.
test('an authority with userinfo or a port needs a host, special scheme or not', () => {
  compare([
    'foo://user@/path', 'foo://@/x', 'foo://:80/x', 'foo://user:pw@/x', 'foo://u@', 'foo://@', 'foo://:',
    'foo://:@/x', 'foo://u@:80/x', 'foo://@@/x', 'foo://a@b@/x', 'foo://:/x', 'foo://h:/x', 'foo:///x',
    'foo://', 'foo://?q', 'foo://#f', 'foo://u@?q', 'foo://:80?q', 'foo://[::1]:80/', 'file://u@/x',
    'file://:80/x', 'http://@/x', 'http://:80/x', 'ws://u@:1/',
  ]);
});

// Node 20 still follows older rules in two places, and the current ones are kept:
// "/.." that leaves a path of a scheme without a host rule empty keeps its "/", and a
// label "xn--" whose decoding is plain ASCII is refused.
test('a path emptied by ".." keeps its "/"; an "xn--" label that decodes to ASCII is refused', () => {
  const got = ours(['foo://h/..', 'foo://h/a/../..', 'foo:/..', 'http://xn--bcher-/']).map(([parsed]) => parsed && parsed.href);
  assert.deepEqual(got, ['foo://h/', 'foo://h/', 'foo:/', null]);
});

function node20(parsed, want) {
  if (parsed && want && parsed.pathname === '/' && want.pathname === '') {
    return isDeepStrictEqual({ ...parsed, href: '', pathname: '' }, { ...want, href: '', pathname: '' });
  }
  return parsed === null && want !== null && /(^|\.)xn--/.test(want.hostname);
}

// Inputs put together at random from the parts above (and stray characters), so that
// parts meet in ways no table lists. A fixed seed: a failure repeats. "^" is left out:
// node 20 keeps it in paths (see above); so are file URLs, whose Windows drive letters
// the parser does not know (the table above holds the file URLs it takes).
test('generated inputs come out as node parses them', () => {
  let seed = 20260504;
  const next = () => {  // mulberry32
    seed = (seed + 0x6D2B79F5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const one = (list) => list[Math.floor(next() * list.length)];
  const schemes = ['http', 'https', 'ws', 'wss', 'ftp', 'foo', 'a+b', 'HTTP', 'Foo', 'mailto', 'x-y.z'];
  const after = ['://', '://', '://', ':', ':/', ':///', ':\\\\', ':/\\', ':\\'];
  const userinfo = ['', '', '', 'u@', 'u:p@', '@', ':@', ':p@', 'ü:ß@', 'a@b@', '%40@', 'u:p:q@', 'a b@', 'u;x@'];
  const hosts = ['', 'h', 'Example.COM', '127.0.0.1', '0x7f.1', '127.1', '[::1]', '[1:2::3]', '[::ffff:1.2.3.4]',
    'xn--bcher-kva.de', 'bücher.de', 'a b', 'ex%41mple', '%zz', '1.2.3.4.5', '4294967296', 'a..b', 'localhost',
    'LOCALHOST', '[::1', '-x-', 'a<b', 'ｅｘ．com', 'h.', '08', 'a_b', '日本。jp'];
  const ports = ['', '', '', ':', ':80', ':443', ':21', ':8080', ':65535', ':65536', ':0', ':x', ':08', ':-1'];
  const paths = ['', '', '/', '/a/b', '/a/../b', '/./x', '/%2e%2E/', '//x', '\\a\\b', '/a b', '/é', '/"<>`{}',
    '/%zz', '/..', '/a/.', "/'[]@!$&()*+,;=", '/a|b', '/%41', 'x/y'];
  const queries = ['', '', '?', '?a=b&c', "?a'b", '?é', '?a b', '?%zz', '?a=1;b=2&&', '?"<>`{}|\\', '?u=%C3%A8+x'];
  const fragments = ['', '', '#', '#x', '#a b', '#é', '#`"<>', '#?#'];
  const stray = [' ', '\t', '\n', '@', ':', '/', '\\', '?', '#', '[', ']', '%', '.', 'a', 'é', '\u0000', '\u007F'];
  const inputs = [];
  for (let n = 0; n < 30000; n++) {
    let s = one(schemes) + one(after) + one(userinfo) + one(hosts) + one(ports) + one(paths) + one(queries) + one(fragments);
    // Now and then a stray character anywhere, or white space around it all.
    for (let k = Math.floor(next() * 3) - 1; k > 0; k--) {
      const at = Math.floor(next() * (s.length + 1));
      s = s.slice(0, at) + one(stray) + s.slice(at);
    }
    if (next() < 0.05) s = ' ' + s + '\t ';
    inputs.push(s);
  }
  compare(inputs, node20);
});
