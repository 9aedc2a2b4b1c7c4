// Renders one Typst document to PDF for the server, one process per render.
//
// stdin:  a JSON object {"template": "<Typst source>", "inputs": {"key": "text", ...}};
//         the inputs are visible to the template as sys.inputs.
// stdout: the PDF bytes, only when the compile succeeded.
// stderr: diagnostics when it did not.
// Exit status: 0 rendered, 1 compile error, 2 bad request.
//
// The engine typesets with its own embedded fonts; no font files are read.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { NodeCompiler } = require('@myriaddreamin/typst-ts-node-compiler');

async function readStdin() {
  const chunks = [];
  for await (const chunk of process.stdin) chunks.push(chunk);
  return Buffer.concat(chunks).toString('utf8');
}

function fail(code, message) {
  process.stderr.write(message.endsWith('\n') ? message : message + '\n');
  process.exitCode = code;
}

function describe(diagnostics) {
  if (!diagnostics) return 'unknown compile error';
  const lines = (diagnostics.shortDiagnostics || []).map((d) => {
    const where = d.path ? ` (${d.path.replace(/^.*\//, '')}${d.range ? ' ' + d.range : ''})` : '';
    return `${d.severity === 1 ? 'error' : 'warning'}: ${d.message}${where}`;
  });
  return lines.length ? lines.join('\n') : diagnostics.compilationStatus || 'compile error';
}

async function main() {
  let request;
  try {
    request = JSON.parse(await readStdin());
  } catch (e) {
    return fail(2, `bad request: ${e.message}`);
  }
  const { template, inputs } = request || {};
  if (typeof template !== 'string') return fail(2, 'bad request: "template" must be a string');
  const values = {};
  for (const [key, value] of Object.entries(inputs || {})) {
    if (typeof value !== 'string') return fail(2, `bad request: input "${key}" must be a string`);
    values[key] = value;
  }

  const compiler = NodeCompiler.create();
  const result = compiler.compile({ mainFileContent: template, inputs: values });
  if (result.hasError() || !result.result) return fail(1, describe(result.takeDiagnostics()));
  const pdf = compiler.pdf(result.result);
  await new Promise((resolve, reject) =>
    process.stdout.write(pdf, (err) => (err ? reject(err) : resolve())),
  );
}

main().catch((e) => fail(1, String(e && e.stack ? e.stack : e)));
