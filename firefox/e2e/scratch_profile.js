// A scratch browser profile with the TavExt extension and its native host:
// for tests and for trying the extension by hand until the installer does
// this for people.
//
//   node scratch_profile.js chromium DIR   prints the Chromium flags to use
//   node scratch_profile.js firefox DIR    prints the Firefox profile folder
//
// Everything lives below DIR: a HOME of its own (Firefox reads the host's
// manifest from ~/.mozilla/native-messaging-hosts/), the browser profile,
// and for Firefox a copy of the extension folder named by its id in the
// profile's extensions folder, with the prefs that let Firefox ESR load an
// unsigned extension from there.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const EXTENSION_ID = '{5A3E9C21-7B44-4F0D-9E12-6C8D2B7F4A90}';
const CHROMIUM_ID = 'bahhmobmpbhehfmdbahempjhjagbijde';
// Firefox gives an installed extension a random moz-extension host; a
// scratch profile names it, so that tests know the address of its pages.
const FIREFOX_UUID = '3d0f7b8e-51c2-4a6e-9a47-2c1f0e6b8d15';
const HOST_NAME = 'com.tavext.xpclink';

// The build (or install) tree: bin/tavxpchost and the extension folder.
function treeOf(root) {
  const top = root || path.resolve(__dirname, '../../build');
  return {
    host: path.join(top, 'bin', 'tavxpchost'),
    tav: path.join(top, 'bin', 'tav'),
    tavbrowser: path.join(top, 'bin', 'tavbrowser'),
    extension: path.join(top, 'src', 'XpclinkChrome', EXTENSION_ID)
  };
}

function hostManifest(hostPath, allowed) {
  return JSON.stringify(Object.assign({
    name: HOST_NAME,
    description: 'TavExt clip store',
    path: hostPath,
    type: 'stdio'
  }, allowed), null, 2);
}

function writeFile(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

// -> {home, userDataDir, args}
function chromiumProfile(dir, tree) {
  const home = path.join(dir, 'home');
  const userDataDir = path.join(dir, 'chromium');
  writeFile(path.join(userDataDir, 'NativeMessagingHosts', HOST_NAME + '.json'),
            hostManifest(tree.host, { allowed_origins: ['chrome-extension://' + CHROMIUM_ID + '/'] }));
  fs.mkdirSync(home, { recursive: true });
  return {
    home,
    userDataDir,
    args: [
      '--disable-extensions-except=' + tree.extension,
      '--load-extension=' + tree.extension,
      '--disable-features=DisableLoadExtensionCommandLineSwitch',
      '--no-first-run',
      '--no-default-browser-check'
    ]
  };
}

const FIREFOX_PREFS = {
  'xpinstall.signatures.required': false,
  'extensions.autoDisableScopes': 0,
  'extensions.startupScanScopes': 1,
  'extensions.enabledScopes': 15,
  'extensions.originControls.grantByDefault': true,
  'browser.shell.checkDefaultBrowser': false,
  'datareporting.policy.dataSubmissionEnabled': false,
  'toolkit.telemetry.reportingpolicy.firstRun': false,
  'extensions.webextensions.uuids': JSON.stringify({ [EXTENSION_ID]: FIREFOX_UUID })
};

function copyFolder(from, to) {
  fs.cpSync(from, to, { recursive: true, dereference: true });
}

// -> {home, profile, prefs}
function firefoxProfile(dir, tree) {
  const home = path.join(dir, 'home');
  const profile = path.join(dir, 'firefox');
  writeFile(path.join(home, '.mozilla', 'native-messaging-hosts', HOST_NAME + '.json'),
            hostManifest(tree.host, { allowed_extensions: [EXTENSION_ID] }));
  copyFolder(tree.extension, path.join(profile, 'extensions', EXTENSION_ID));
  writeFile(path.join(profile, 'user.js'), Object.entries(FIREFOX_PREFS)
    .map(([name, value]) => 'user_pref(' + JSON.stringify(name) + ', ' + JSON.stringify(value) + ');\n')
    .join(''));
  return { home, profile, prefs: FIREFOX_PREFS };
}

module.exports = { EXTENSION_ID, CHROMIUM_ID, FIREFOX_UUID, HOST_NAME, treeOf, chromiumProfile, firefoxProfile };

if (require.main === module) {
  const [kind, dir, root] = process.argv.slice(2);
  if (!['chromium', 'firefox'].includes(kind) || !dir) {
    process.stderr.write('usage: node scratch_profile.js chromium|firefox DIR [BUILD-OR-INSTALL-TREE]\n');
    process.exit(5);
  }
  const tree = treeOf(root && path.resolve(root));
  const made = kind === 'chromium' ? chromiumProfile(path.resolve(dir), tree)
                                   : firefoxProfile(path.resolve(dir), tree);
  process.stdout.write(JSON.stringify(made, null, 2) + '\n');
}
