// Folder upload with tus-js-client, File Browser's way, for bench/fs_many_files.sh.
//
// usage: node upload.mjs BASE_URL LOCAL_DIR REMOTE_DIR CONCURRENT
//   (password of the user admin from LUMATRA_FS_PASSWORD, default "admin";
//    extra trusted CA through NODE_EXTRA_CA_CERTS)
//
// Logs in (POST /api/login), walks LOCAL_DIR and uploads every regular file (read whole) to
// REMOTE_DIR/<relative path>, CONCURRENT files in flight at any time (a pool:
// the next file starts as soon as one is done). Per file, File Browser's way:
// the upload is created with POST /api/tus/<path>?override=true
// (X-Auth, Tus-Resumable, Upload-Length, no body), then tus-js-client is given
// that resource as `uploadUrl`, so it asks the offset (HEAD) and sends the
// bytes (PATCH). All requests share one keep-alive agent. Exit status 0 when
// every file was uploaded, 1 otherwise (the first failure on stderr).
//
// Run from a folder whose node_modules holds tus-js-client (the bench script
// copies this file next to it).
import * as fsPromises from 'node:fs/promises';
import * as https from 'node:https';
import * as path from 'node:path';
import { Upload, DefaultHttpStack } from 'tus-js-client';

const [base, localDir, remoteDir, concurrentText] = process.argv.slice(2);
if (!base || !localDir || remoteDir === undefined || !concurrentText) {
  process.stderr.write('usage: node upload.mjs BASE_URL LOCAL_DIR REMOTE_DIR CONCURRENT\n');
  process.exit(2);
}
const concurrent = Math.max(1, Number.parseInt(concurrentText, 10) || 1);
const agent = new https.Agent({ keepAlive: true });

// One request with a buffered answer: {status, body}.
function request(method, url, headers, body) {
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method, headers, agent }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString() }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

async function walk(dir, relative, out) {
  for (const entry of await fsPromises.readdir(dir, { withFileTypes: true })) {
    const rel = relative ? `${relative}/${entry.name}` : entry.name;
    if (entry.isDirectory()) await walk(path.join(dir, entry.name), rel, out);
    else if (entry.isFile()) out.push(rel);
  }
  return out;
}

const encode = (remote) => remote.split('/').map(encodeURIComponent).join('/');

async function uploadOne(token, rel) {
  const local = path.join(localDir, rel);
  const remote = encode(remoteDir ? `${remoteDir}/${rel}` : rel);
  const resource = `${base}/api/tus/${remote}`;
  // Each file is read whole (4 KiB here): a Buffer is tus-js-client's cheapest Node input;
  // an fs.ReadStream, which it re-opens per chunk, measured about 15 % slower on 200 files.
  const data = await fsPromises.readFile(local);
  const created = await request('POST', `${resource}?override=true`, {
    'X-Auth': token,
    'Tus-Resumable': '1.0.0',
    'Upload-Length': String(data.length),
    'Content-Length': '0',
  });
  if (created.status !== 201) throw new Error(`creation of ${remote}: ${created.status} ${created.body.trim()}`);
  await new Promise((resolve, reject) => {
    const upload = new Upload(data, {
      uploadUrl: resource,
      headers: { 'X-Auth': token },
      httpStack: new DefaultHttpStack({ agent }),
      storeFingerprintForResuming: false,
      retryDelays: null,
      onSuccess: resolve,
      onError: (error) => reject(new Error(`upload of ${remote}: ${error.message}`)),
    });
    upload.start();
  });
}

async function main() {
  const login = await request('POST', `${base}/api/login`, { 'Content-Type': 'application/json' },
    JSON.stringify({ username: 'admin', password: process.env.LUMATRA_FS_PASSWORD ?? 'admin' }));
  if (login.status !== 200) throw new Error(`log-in: ${login.status} ${login.body.trim()}`);
  const token = login.body;
  const files = await walk(localDir, '', []);
  let next = 0;
  const worker = async () => {
    while (next < files.length) await uploadOne(token, files[next++]);
  };
  await Promise.all(Array.from({ length: Math.min(concurrent, files.length) }, worker));
  process.stdout.write(`${files.length} files uploaded\n`);
  agent.destroy();
}

main().catch((error) => {
  process.stderr.write(`tus-js upload: ${error.message}\n`);
  process.exit(1);
});
