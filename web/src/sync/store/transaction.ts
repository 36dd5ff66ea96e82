// Optimistic transactions: the changes made inside `mutate` show at once over
// the synced rows of their collections and stay until the transaction ends.
// Commit runs the transaction's work (if any) and then ends it; a failing
// work rolls it back. Rollback drops the changes.
export interface TransactionMember {
  endTransaction(transaction: Transaction, committed: boolean): void;
}

export type TransactionState = "pending" | "completed" | "failed";

let ambient: Transaction | null = null;
let counter = 0;

/** The transaction whose `mutate` is running, if any. */
export function currentTransaction(): Transaction | null {
  return ambient;
}

export class Transaction {
  readonly id = `tx-${++counter}`;
  state: TransactionState = "pending";
  private readonly members = new Set<TransactionMember>();

  constructor(private readonly work?: (transaction: Transaction) => Promise<void>) {}

  join(member: TransactionMember): void {
    this.members.add(member);
  }

  mutate(changes: () => void): this {
    if (this.state !== "pending") throw new Error("transaction_not_pending");
    const outer = ambient;
    ambient = this;
    try {
      changes();
    } finally {
      ambient = outer;
    }
    return this;
  }

  async commit(): Promise<void> {
    if (this.state !== "pending") throw new Error("transaction_not_pending");
    try {
      await this.work?.(this);
    } catch (error) {
      this.end(false);
      throw error;
    }
    this.end(true);
  }

  rollback(): void {
    if (this.state === "pending") this.end(false);
  }

  private end(committed: boolean): void {
    this.state = committed ? "completed" : "failed";
    for (const member of this.members) member.endTransaction(this, committed);
  }
}

export function createTransaction(work?: (transaction: Transaction) => Promise<void>): Transaction {
  return new Transaction(work);
}
