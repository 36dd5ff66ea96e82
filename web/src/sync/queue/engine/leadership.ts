// Which window runs the queue. The holder is told of every change.
export interface Leadership {
  isLeader(): boolean;
  requestLeadership(): Promise<boolean>;
  subscribe(listener: (leader: boolean) => void): () => void;
}
