// The dependency graph as dependency_graph answers it, and which of its tasks are drawn.
import type { Priority, TaskState } from './types';

export interface GraphNode {
  taskId: string;
  number: number;
  title: string;
  state?: TaskState | null;
  priority: Priority;
  parentId?: string | null;
  layer: number;
  blocked: boolean;
  inCycle: boolean;
  external?: { project: string; projectKey: string; projectName: string; localProjectId?: string | null; direction: string };
}

export interface GraphEdge {
  dependent: string;
  dependency: string;
  implicit: boolean;
  inCycle: boolean;
}

export interface DependencyGraph {
  nodes: GraphNode[];
  edges: GraphEdge[];
}

/** Only tasks joined to another are drawn: a project of thousands of loose tasks would be one endless row. */
export function linkedOnly(graph: DependencyGraph): DependencyGraph {
  const linked = new Set<string>();
  for (const e of graph.edges) {
    linked.add(e.dependent);
    linked.add(e.dependency);
  }
  return { nodes: graph.nodes.filter((n) => linked.has(n.taskId)), edges: graph.edges };
}
