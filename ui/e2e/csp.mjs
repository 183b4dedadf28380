// The page security policy the window shell serves, read from its one definition in the C++
// sources (the configured directives plus the shell's script-src), so the page tests run
// under exactly the policy the program uses.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

function constant(text, name) {
  const m = new RegExp(`${name}\\s*=\\s*"([^"]*)"`).exec(text);
  return m ? m[1] : null;
}

/** The launcher API address the build is configured with (the CMake default). */
export function launcherApiAddress(repoRoot) {
  const cmakeFile = join(repoRoot, 'CMakeLists.txt');
  if (!existsSync(cmakeFile)) return null;
  return /set\(TDX_RIVEDOVUZOD_LAUNCHER_API\s+"([^"]*)"/.exec(readFileSync(cmakeFile, 'utf8'))?.[1] ?? null;
}

export function shellPolicy(repoRoot) {
  const configFile = join(repoRoot, 'src/main/app_config.cpp');
  const contextFile = join(repoRoot, 'src/shell/app_context.hpp');
  if (!existsSync(configFile) || !existsSync(contextFile)) return null;
  const config = readFileSync(configFile, 'utf8');
  const context = readFileSync(contextFile, 'utf8');
  const body = /content_security_policy\(\)\s*\{([\s\S]*?)\n\}/.exec(config)?.[1];
  if (!body) throw new Error('content_security_policy() not found in app_config.cpp');
  // The product's API host is the origin of the launcher API address the build is configured with.
  const launcherApi = launcherApiAddress(repoRoot);
  if (!launcherApi) throw new Error('TDX_RIVEDOVUZOD_LAUNCHER_API not found in CMakeLists.txt');
  const names = {
    api: new URL(launcherApi).origin,
    asset: constant(context, 'kAssetOrigin'),
    'std::string(shell::kIpcOrigin)': constant(context, 'kIpcOrigin'),
    'std::string(shell::kAssetOrigin)': constant(context, 'kAssetOrigin'),
  };
  const directives = [];
  const re = /\{\s*"([a-z-]+)"\s*,\s*\{([^}]*)\}\s*\}/g;
  for (let m; (m = re.exec(body)); ) {
    const sources = [];
    const tokens = m[2].match(/"[^"]*"|[A-Za-z_:()]+(?:\([^)]*\))?/g) ?? [];
    for (const tok of tokens) {
      if (tok.startsWith('"')) sources.push(tok.slice(1, -1));
      else if (names[tok]) sources.push(names[tok]);
      else throw new Error(`unknown source expression in the policy: ${tok}`);
    }
    if (m[1] !== 'script-src') directives.push(`${m[1]} ${sources.join(' ')}`);
  }
  if (directives.length === 0) throw new Error('no directives read from content_security_policy()');
  // As the shell does: script-src is its own, 'self' plus the module hashes (modules load from 'self').
  directives.push("script-src 'self'");
  return directives.join('; ');
}

// Until the shell's sources are present, a strict stand-in with the same script rule. Its
// image hosts are the ones of the shell's list that the pages use so far (the block textures
// of the profile icon picker come from GitHub's raw-file host).
export const STAND_IN_POLICY =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: asset: https://raw.githubusercontent.com; connect-src 'self' https:; script-src 'self'";
