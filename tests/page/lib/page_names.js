// The page's parts share one scope. For each part (in legacy-ui/app.files order) this prints the
// top-level names it declares and every use of a top-level name that resolves to no local binding,
// as JSON: {"parts": [{"file", "declares": [...], "uses": [{"name", "line"}]}]}.
// Usage: node page_names.js <legacy-ui folder>
'use strict';
const fs = require('fs');
const path = require('path');
const acorn = require('acorn');

const FUNCTION_TYPES = new Set(['FunctionDeclaration', 'FunctionExpression', 'ArrowFunctionExpression']);

function patternNames(node, out) {
  if (!node) return out;
  switch (node.type) {
    case 'Identifier': out.push(node.name); break;
    case 'ObjectPattern': for (const p of node.properties) patternNames(p.type === 'RestElement' ? p.argument : p.value, out); break;
    case 'ArrayPattern': for (const e of node.elements) patternNames(e, out); break;
    case 'RestElement': patternNames(node.argument, out); break;
    case 'AssignmentPattern': patternNames(node.left, out); break;
  }
  return out;
}

// The names a function body or the program binds, nested blocks included but not nested functions.
// Treating a block's let/const as the whole function's can only hide a use, never invent one.
function declaredIn(body, out = new Set()) {
  const visit = (node) => {
    if (!node || typeof node.type !== 'string') return;
    if (node.type === 'VariableDeclaration') {
      for (const d of node.declarations) { patternNames(d.id, []).forEach((n) => out.add(n)); visit(d.init); }
      return;
    }
    if (node.type === 'FunctionDeclaration' || node.type === 'ClassDeclaration') {
      if (node.id) out.add(node.id.name);
      if (node.type === 'ClassDeclaration') visitChildren(node);
      return;
    }
    if (FUNCTION_TYPES.has(node.type)) return;
    if (node.type === 'CatchClause' && node.param) patternNames(node.param, []).forEach((n) => out.add(n));
    visitChildren(node);
  };
  const visitChildren = (node) => {
    for (const key of Object.keys(node)) {
      const v = node[key];
      if (Array.isArray(v)) v.forEach(visit);
      else if (v && typeof v.type === 'string') visit(v);
    }
  };
  if (Array.isArray(body)) body.forEach(visit); else visit(body);
  return out;
}

function freeUses(program) {
  const uses = [];
  const scopes = [];
  const bound = (name) => scopes.some((s) => s.has(name));
  const walk = (node, parent, key) => {
    if (!node || typeof node.type !== 'string') return;
    if (node.type === 'Identifier') {
      const notReference =
        (parent.type === 'MemberExpression' && key === 'property' && !parent.computed) ||
        ((parent.type === 'Property' || parent.type === 'MethodDefinition' || parent.type === 'PropertyDefinition') &&
          key === 'key' && !parent.computed) ||
        parent.type === 'LabeledStatement' || parent.type === 'BreakStatement' || parent.type === 'ContinueStatement';
      if (!notReference && !bound(node.name)) uses.push({ name: node.name, line: node.loc.start.line });
      return;
    }
    if (FUNCTION_TYPES.has(node.type)) {
      const scope = new Set();
      if (node.type === 'FunctionExpression' && node.id) scope.add(node.id.name);
      for (const p of node.params) patternNames(p, []).forEach((n) => scope.add(n));
      scope.add('arguments');
      declaredIn(node.body.type === 'BlockStatement' ? node.body.body : node.body, scope);
      scopes.push(scope);
      for (const p of node.params) walkPattern(p);
      walk(node.body, node, 'body');
      scopes.pop();
      return;
    }
    if (node.type === 'CatchClause') {
      scopes.push(new Set(patternNames(node.param, [])));
      walk(node.body, node, 'body');
      scopes.pop();
      return;
    }
    if (node.type === 'ClassExpression' && node.id) {
      scopes.push(new Set([node.id.name]));
      walkChildren(node);
      scopes.pop();
      return;
    }
    if (node.type === 'VariableDeclarator') { walkPattern(node.id); walk(node.init, node, 'init'); return; }
    if (node.type === 'FunctionDeclaration' || node.type === 'ClassDeclaration') { /* id is a binding */ }
    walkChildren(node);
  };
  // Default values inside a binding pattern are expressions; the names themselves are bindings.
  const walkPattern = (p) => {
    if (!p) return;
    if (p.type === 'AssignmentPattern') { walkPattern(p.left); walk(p.right, p, 'right'); }
    else if (p.type === 'ObjectPattern') p.properties.forEach((q) => {
      if (q.type === 'RestElement') walkPattern(q.argument);
      else { if (q.computed) walk(q.key, q, 'key'); walkPattern(q.value); }
    });
    else if (p.type === 'ArrayPattern') p.elements.forEach(walkPattern);
    else if (p.type === 'RestElement') walkPattern(p.argument);
    else if (p.type === 'MemberExpression') walk(p, {}, '');
  };
  const walkChildren = (node) => {
    for (const key of Object.keys(node)) {
      if (key === 'id' && (node.type === 'FunctionDeclaration' || node.type === 'ClassDeclaration')) continue;
      const v = node[key];
      if (Array.isArray(v)) v.forEach((c) => walk(c, node, key));
      else if (v && typeof v.type === 'string') walk(v, node, key);
    }
  };
  walkChildren(program);
  return uses;
}

function analyse(uiDir) {
  const files = fs.readFileSync(path.join(uiDir, 'app.files'), 'utf8')
    .split('\n').map((l) => l.trim()).filter((l) => l && !l.startsWith('#'));
  return files.map((file) => {
    const program = acorn.parse(fs.readFileSync(path.join(uiDir, file), 'utf8'),
      { ecmaVersion: 'latest', sourceType: 'script', locations: true });
    return { file, declares: [...declaredIn(program.body)], uses: freeUses(program) };
  });
}

if (require.main === module) {
  process.stdout.write(JSON.stringify({ parts: analyse(process.argv[2]) }) + '\n');
}
module.exports = { analyse };
